# The device family through the page, with an X server of the suite's own for the pointer.
varnok_add_test(tst_devicecommands SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_devicecommands.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/privatexserver.cpp
                LIBS host PkgConfig::X11)
