velko3_add_test(gpu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_test.cpp LIBS velko3_bus)
velko3_add_test(dma_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dma_test.cpp LIBS velko3_bus)
