# Only the Windows layer: the suite starts real programs and scripts of its own.
varnok_add_test(tst_winshell SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winshell.cpp
                LIBS platform_win LIBDC none)
