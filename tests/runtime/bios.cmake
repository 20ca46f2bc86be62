velko3_add_test(bios_hle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bios_hle_test.cpp LIBS velko3_runtime)
velko3_add_test(memory_card_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_card_test.cpp LIBS velko3_runtime)
velko3_add_test(bios_card_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bios_card_test.cpp LIBS velko3_runtime)
