# Both starts are the built program in the application directory; the suite only watches
# the display.
varnok_add_test(tst_singleinstance_activate
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_singleinstance_activate.cpp
                        ${CMAKE_CURRENT_SOURCE_DIR}/privatexserver.cpp
                LIBS platform_win PkgConfig::X11 LIBDC none)
add_dependencies(tst_singleinstance_activate Varnok devicesim view_files)
