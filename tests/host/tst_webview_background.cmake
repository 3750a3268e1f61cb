# The view and its browser on the webengine engine, which gives the browser a window of its own.
varnok_add_test(tst_webview_background
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_webview_background.cpp
                LIBS host LIBDC none)
target_include_directories(tst_webview_background PRIVATE ${CMAKE_SOURCE_DIR}/tests/cef)
