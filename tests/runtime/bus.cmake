velko3_add_test(bus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_test.cpp LIBS velko3_bus)
velko3_add_test(spu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spu_test.cpp LIBS velko3_bus)
velko3_add_test(sio0_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio0_test.cpp LIBS velko3_bus)
