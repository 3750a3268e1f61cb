# Pages run from <application dir>/view/pages/ (our own) and from outside/ (foreign).
varnok_add_test(tst_pagerequestflush SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_pagerequestflush.cpp
                LIBS host LIBDC none)
add_custom_command(TARGET tst_pagerequestflush POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/pages
            ${CMAKE_BINARY_DIR}/tests-bin/tst_pagerequestflush/view/pages
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/pages
            ${CMAKE_BINARY_DIR}/tests-bin/tst_pagerequestflush/outside)
