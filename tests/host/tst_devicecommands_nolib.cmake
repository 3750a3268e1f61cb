varnok_add_test(tst_devicecommands_nolib
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_devicecommands_nolib.cpp
                LIBS host LIBDC none)
