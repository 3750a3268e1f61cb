# Only the Windows layer; no display is needed, the suite injects every record.
varnok_add_test(tst_winhooks SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winhooks.cpp
                LIBS platform_win LIBDC none)
