# Pure conversions: built from their own source so the suite does not wait for the whole host.
varnok_add_test(tst_pagevalues
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_pagevalues.cpp ${CMAKE_SOURCE_DIR}/host/pagevalues.cpp
    LIBS platform_cef platform_win Qt5::Core LIBDC none)
target_include_directories(tst_pagevalues PRIVATE ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/host/browser)
