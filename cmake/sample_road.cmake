# What the main job's sample road builds of the test tree, also in a tree made without the tests:
# psxexe_pack, which packs the guests (at ${CMAKE_BINARY_DIR}/tools/psxexe_pack, so that other
# trees find it at a fixed place), the disc writer and make_disc (tests/tools/disc.cmake), the
# guest build functions (tests/guest/GuestProgram.cmake) and the bundled sample, a live program
# that runs until its host stops it (tests/host and the Windows tests play it too).
set(velko3_tools_dir ${VELKO3_ROOT}/tests/tools)
add_library(velko3_elf_pack STATIC ${velko3_tools_dir}/elf_pack.cpp)
target_include_directories(velko3_elf_pack PUBLIC ${velko3_tools_dir} ${VELKO3_ROOT})
target_compile_options(velko3_elf_pack PRIVATE ${VELKO3_WARNINGS})

add_executable(psxexe_pack ${velko3_tools_dir}/psxexe_pack.cpp)
target_link_libraries(psxexe_pack PRIVATE velko3_elf_pack)
target_compile_options(psxexe_pack PRIVATE ${VELKO3_WARNINGS})
set_target_properties(psxexe_pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

include(${velko3_tools_dir}/disc.cmake)
include(${VELKO3_ROOT}/tests/guest/GuestProgram.cmake)

set(velko3_sample_dir ${VELKO3_ROOT}/tests/guest/sample)
velko3_add_guest(NAME sample SOURCES ${velko3_sample_dir}/sample.c ${velko3_sample_dir}/sample_hook.S OPT -O2)
