# Real X input comes from an X server of the suite's own, pressed through XTest.
varnok_add_test(tst_recorder SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_recorder.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/privatexserver.cpp
                LIBS host PkgConfig::X11 ${CMAKE_DL_LIBS} LIBDC none)
