# Needs the browser host (ClientApp, ClientHandler, QCefWebView) and its fixture pages.
varnok_add_test(tst_webengine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_webengine.cpp
                LIBS host LIBDC none)
target_compile_definitions(tst_webengine PRIVATE
    WEBENGINE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}")
