# Talks to the X server as a second client, to take keys and press them.
varnok_add_test(tst_globalshortcut
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_globalshortcut.cpp
    LIBS platform_qxt Qt5::X11Extras PkgConfig::X11 ${CMAKE_DL_LIBS} LIBDC none)
