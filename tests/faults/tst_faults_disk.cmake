varnok_add_test(tst_faults_disk SOURCES ${src} LIBS autoupdate host)
target_include_directories(tst_faults_disk PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
add_custom_command(TARGET tst_faults_disk POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/tests/host/pages
            ${CMAKE_BINARY_DIR}/tests-bin/tst_faults_disk/view/pages)
