# The test disc writer: velko3_disc_writer for tests that make disc images in-process,
# make_disc for build steps (the fuzz seed corpus, the README's sample run), and random_bytes,
# which writes the reproducible inputs of build-time checks. Both programs live in
# ${CMAKE_BINARY_DIR}/tools; a cross build runs the native tree's (VELKO3_HOST_TOOLS_DIR).
add_library(velko3_disc_writer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/disc_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_disc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xa_encoder.cpp)
target_include_directories(velko3_disc_writer PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${VELKO3_ROOT})
target_compile_options(velko3_disc_writer PRIVATE ${VELKO3_WARNINGS})

foreach(tool make_disc random_bytes)
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE velko3_disc_writer)
  target_compile_options(${tool} PRIVATE ${VELKO3_WARNINGS})
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endforeach()

if(CMAKE_CROSSCOMPILING)
  set(velko3_host_tools ${VELKO3_HOST_TOOLS_DIR}/tools)
else()
  set(velko3_host_tools ${CMAKE_BINARY_DIR}/tools)
endif()
set(VELKO3_MAKE_DISC ${velko3_host_tools}/make_disc CACHE INTERNAL "make_disc that build steps run")
set(VELKO3_RANDOM_BYTES ${velko3_host_tools}/random_bytes CACHE INTERNAL "random_bytes that build steps run")

# Sample game discs of the native tree, for the README's sample run and for comparing the
# Windows build's disc commands under Wine with the native ones:
# ${CMAKE_BINARY_DIR}/discs/sample.iso, sample.bin and "sample sheet.cue" (naming sample.bin).
if(NOT CMAKE_CROSSCOMPILING)
  set(discs ${CMAKE_BINARY_DIR}/discs)
  add_custom_command(
    OUTPUT ${discs}/sample.iso ${discs}/sample.bin "${discs}/sample sheet.cue"
    COMMAND ${CMAKE_COMMAND} -E make_directory ${discs}
    COMMAND make_disc --sample --format iso --out ${discs}/sample.iso
    COMMAND make_disc --sample --format cue --out ${discs}/sample.bin --cue-name "sample sheet.cue"
    DEPENDS make_disc
    COMMENT "Sample game discs")
  add_custom_target(velko3_sample_discs ALL
    DEPENDS ${discs}/sample.iso ${discs}/sample.bin "${discs}/sample sheet.cue")
endif()
