# The client package carries the stand-in updater, read from its build place.
varnok_add_test(tst_updateflow SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_updateflow.cpp
                LIBS autoupdate host LIBDC none)
add_dependencies(tst_updateflow standin_Updater)
target_compile_definitions(tst_updateflow PRIVATE
    STANDIN_UPDATER="$<TARGET_FILE:standin_Updater>")
