varnok_add_test(tst_faults_upgrade SOURCES ${src}
                ${CMAKE_SOURCE_DIR}/tests/upgrader/upgraderrun.cpp LIBS upgrader)
target_include_directories(tst_faults_upgrade PRIVATE ${CMAKE_SOURCE_DIR}/tests/upgrader)
set_property(TEST tst_faults_upgrade APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
