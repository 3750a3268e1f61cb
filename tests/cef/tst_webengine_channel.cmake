# Needs the browser host (ClientApp, ClientHandler, QCefWebView).
varnok_add_test(tst_webengine_channel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_webengine_channel.cpp
                LIBS host LIBDC none)
target_include_directories(tst_webengine_channel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
