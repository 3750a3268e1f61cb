varnok_add_test(tst_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_startup.cpp LIBS host)
# The built program and an updater stand-in, run from this suite's application directory.
add_dependencies(tst_startup Varnok standin_Updater)
add_custom_command(TARGET tst_startup POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Varnok>
            ${CMAKE_BINARY_DIR}/tests-bin/tst_startup/Varnok
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:standin_Updater>
            ${CMAKE_BINARY_DIR}/tests-bin/tst_startup/Updater)
