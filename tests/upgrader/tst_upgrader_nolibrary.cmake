varnok_add_test(tst_upgrader_nolibrary SOURCES ${src} ${CMAKE_CURRENT_SOURCE_DIR}/upgraderrun.cpp
                LIBS upgrader LIBDC none)
set_property(TEST tst_upgrader_nolibrary APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
