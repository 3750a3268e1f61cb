# The cache is self-contained: built from its own source.
varnok_add_test(tst_profilecache
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_profilecache.cpp ${CMAKE_SOURCE_DIR}/host/profilecache.cpp
    LIBS Qt5::Core PkgConfig::PUGIXML LIBDC none)
target_include_directories(tst_profilecache PRIVATE ${CMAKE_SOURCE_DIR}/host)
