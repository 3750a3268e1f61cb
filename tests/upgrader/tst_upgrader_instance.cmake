varnok_add_test(tst_upgrader_instance SOURCES ${src} LIBS Qt5::Core)
add_dependencies(tst_upgrader_instance Update)
