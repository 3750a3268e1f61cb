# Only the Windows layer, on an X server of the suite's own: the pointer control is global.
varnok_add_test(tst_wininput SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_wininput.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/privatexserver.cpp
                LIBS platform_win PkgConfig::X11 LIBDC none)
