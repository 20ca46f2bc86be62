velko3_add_test(bus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_test.cpp LIBS velko3_bus)
