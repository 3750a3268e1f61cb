# The suite starts the built Update program and reads its guard as the library names it.
varnok_add_test(tst_upgrader_instance SOURCES ${src} LIBS upgrader)
add_dependencies(tst_upgrader_instance Update)
