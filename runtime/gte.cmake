add_library(velko3_gte STATIC ${CMAKE_CURRENT_LIST_DIR}/gte.cpp)
target_include_directories(velko3_gte PUBLIC ${VELKO3_ROOT})
target_compile_options(velko3_gte PRIVATE ${VELKO3_WARNINGS})
