velko3_add_test(runtime_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp ${CMAKE_CURRENT_LIST_DIR}/interpreter_test.cpp
  LIBS velko3_runtime)
