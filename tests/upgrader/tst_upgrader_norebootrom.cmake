varnok_add_test(tst_upgrader_norebootrom SOURCES ${src} ${CMAKE_CURRENT_SOURCE_DIR}/upgraderrun.cpp
                LIBS upgrader LIBDC norebootrom)
set_property(TEST tst_upgrader_norebootrom APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
