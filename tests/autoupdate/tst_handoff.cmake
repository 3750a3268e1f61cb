# The updater stand-in is copied into each case's application directory from its build place.
varnok_add_test(tst_handoff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_handoff.cpp
                LIBS autoupdate host LIBDC none)
add_dependencies(tst_handoff standin_Updater)
target_compile_definitions(tst_handoff PRIVATE
    STANDIN_UPDATER="$<TARGET_FILE:standin_Updater>")
