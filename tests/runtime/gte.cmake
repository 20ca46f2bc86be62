velko3_add_test(gte_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gte_test.cpp LIBS velko3_gte)
