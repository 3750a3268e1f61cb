# Self-contained: built from its own source.
varnok_add_test(tst_wholefile
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_wholefile.cpp ${CMAKE_SOURCE_DIR}/host/wholefile.cpp
    LIBS Qt5::Core platform_files LIBDC none)
target_include_directories(tst_wholefile PRIVATE ${CMAKE_SOURCE_DIR}/host)
