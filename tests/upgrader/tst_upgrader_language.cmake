varnok_add_test(tst_upgrader_language SOURCES ${src} LIBS upgrader)
set_property(TEST tst_upgrader_language APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
