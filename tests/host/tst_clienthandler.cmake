# Pages run from <application dir>/view/pages/ (our own) and from outside/ (foreign).
varnok_add_test(tst_clienthandler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_clienthandler.cpp
                LIBS host LIBDC none)
add_custom_command(TARGET tst_clienthandler POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/pages
            ${CMAKE_BINARY_DIR}/tests-bin/tst_clienthandler/view/pages
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/pages
            ${CMAKE_BINARY_DIR}/tests-bin/tst_clienthandler/outside)
