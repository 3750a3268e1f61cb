varnok_add_test(tst_crashhandler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_crashhandler.cpp
                LIBS platform_crash LIBDC none)
add_dependencies(tst_crashhandler standin_CrashReporter)
add_custom_command(TARGET tst_crashhandler POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:standin_CrashReporter>
            ${CMAKE_BINARY_DIR}/tests-bin/tst_crashhandler/CrashReporter)
