varnok_add_test(tst_devicelink_nolib SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_devicelink_nolib.cpp
                LIBS host LIBDC none LABELS tsan)
