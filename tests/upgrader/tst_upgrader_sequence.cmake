varnok_add_test(tst_upgrader_sequence SOURCES ${src} ${CMAKE_CURRENT_SOURCE_DIR}/upgraderrun.cpp
                LIBS upgrader)
set_property(TEST tst_upgrader_sequence APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
