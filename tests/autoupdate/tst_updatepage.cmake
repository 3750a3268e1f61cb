# A main window on the headless engine with the page-request fixtures of the host suites.
varnok_add_test(tst_updatepage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_updatepage.cpp
                LIBS autoupdate host)
target_include_directories(tst_updatepage PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_compile_definitions(tst_updatepage PRIVATE
    ONE_GAMEPAD_SCENARIO="${CMAKE_SOURCE_DIR}/devicesim/scenarios/one-gamepad.ini")
