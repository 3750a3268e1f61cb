# Only the Windows layer's per-user folders.
varnok_add_test(tst_winuserfolders SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winuserfolders.cpp
                LIBS platform_win LIBDC none)
