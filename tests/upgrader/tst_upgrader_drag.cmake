# On an X server of its own (Xvfb, started by the suite), with Xlib for the stand-in
# window manager.
varnok_add_test(tst_upgrader_drag SOURCES ${src} ${CMAKE_CURRENT_SOURCE_DIR}/upgraderrun.cpp
                LIBS upgrader PkgConfig::X11 ${CMAKE_DL_LIBS})
