varnok_add_test(tst_norebootrom SOURCES ${src} ${DEVICESIM_TEST_HELPERS} LIBDC norebootrom
                LABELS tsan)
