velko3_add_test(cdrom_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdrom_test.cpp LIBS velko3_bus velko3_disc_writer)
