# The cache is self-contained: built from its own source.
varnok_add_test(tst_profilecache
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_profilecache.cpp ${CMAKE_SOURCE_DIR}/host/profilecache.cpp
        ${CMAKE_SOURCE_DIR}/host/pagepaths.cpp ${CMAKE_SOURCE_DIR}/host/wholefile.cpp
    LIBS Qt5::Core PkgConfig::PUGIXML platform_files LIBDC none)
target_include_directories(tst_profilecache PRIVATE ${CMAKE_SOURCE_DIR}/host)
