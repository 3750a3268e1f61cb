varnok_add_test(tst_faults_quit SOURCES ${src} LIBS host)
target_include_directories(tst_faults_quit PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
