# Only the Windows layer: the registry store and the input settings.
varnok_add_test(tst_winregistry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winregistry.cpp
                LIBS platform_win LIBDC none)
