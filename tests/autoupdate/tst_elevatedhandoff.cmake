# The suite starts itself as the exiting program; the prompt is answered over the X display.
varnok_add_test(tst_elevatedhandoff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_elevatedhandoff.cpp
                LIBS autoupdate host PkgConfig::X11 LIBDC none)
add_dependencies(tst_elevatedhandoff standin_Updater)
target_compile_definitions(tst_elevatedhandoff PRIVATE
    STANDIN_UPDATER="$<TARGET_FILE:standin_Updater>")
