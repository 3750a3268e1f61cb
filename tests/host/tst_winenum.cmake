# Only the Windows layer, plus Xlib for what the suite checks behind Qt's back.
varnok_add_test(tst_winenum SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winenum.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/privatexserver.cpp
                LIBS platform_win PkgConfig::X11 LIBDC none)
