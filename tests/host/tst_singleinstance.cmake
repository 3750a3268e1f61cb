varnok_add_test(tst_singleinstance SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_singleinstance.cpp
                LIBS host LABELS tsan)
# Later starts are the built program, run from this suite's application directory.
add_dependencies(tst_singleinstance Varnok)
add_custom_command(TARGET tst_singleinstance POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Varnok>
            ${CMAKE_BINARY_DIR}/tests-bin/tst_singleinstance/Varnok)
