find_package(OpenSSL REQUIRED)
varnok_add_test(tst_codesign SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_codesign.cpp
                LIBS platform_codesign OpenSSL::Crypto LIBDC none)
