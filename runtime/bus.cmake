add_library(velko3_bus STATIC ${CMAKE_CURRENT_LIST_DIR}/bus.cpp)
target_include_directories(velko3_bus PUBLIC ${VELKO3_ROOT})
target_link_libraries(velko3_bus PUBLIC velko3_formats)
target_compile_options(velko3_bus PRIVATE ${VELKO3_WARNINGS})
