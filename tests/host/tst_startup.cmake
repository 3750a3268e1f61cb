varnok_add_test(tst_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_startup.cpp LIBS host)
# The built program and an updater stand-in, run from this suite's application directory; a
# step of its own, so that a changed program reaches the suite without a relink.
set(startup_dir ${CMAKE_BINARY_DIR}/tests-bin/tst_startup)
add_custom_command(OUTPUT ${startup_dir}/Varnok ${startup_dir}/Updater
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Varnok> ${startup_dir}/Varnok
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:standin_Updater>
            ${startup_dir}/Updater
    DEPENDS Varnok standin_Updater $<TARGET_FILE:Varnok> $<TARGET_FILE:standin_Updater>)
add_custom_target(tst_startup_programs DEPENDS ${startup_dir}/Varnok ${startup_dir}/Updater)
add_dependencies(tst_startup tst_startup_programs)
