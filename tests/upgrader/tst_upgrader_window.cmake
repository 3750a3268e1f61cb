varnok_add_test(tst_upgrader_window SOURCES ${src} ${CMAKE_CURRENT_SOURCE_DIR}/upgraderrun.cpp
                LIBS upgrader)
set_property(TEST tst_upgrader_window APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
