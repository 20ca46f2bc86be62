# Guest programs recompiled at build time.
#
#   velko3_add_recompiled_guest(NAME <name> GUEST <exe> [DEPENDS <targets...>] [WERROR])
#
# Runs `velko3_recomp recompile <exe> <folder>` whenever the executable or the recompiler
# changes, into ${CMAKE_CURRENT_BINARY_DIR}/<name>_generated/ (emptied first, so no part file
# of an earlier run is left), and makes the OBJECT library <name> from the generated sources.
# The number of part files is known only after the run, so the run also writes
# kvrt_all_sources.cpp, which includes every source the manifest lists. The library's users
# include "kvrt_51208.hpp" through its include folders; link the objects with the runtime to
# get a program. WERROR turns the compiler's warnings into errors. A cross build takes the
# recompiler from VELKO3_HOST_TOOLS_DIR.
set(VELKO3_RUN_RECOMPILE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/run_recompile.cmake)

# Generated code stores guest registers one by one into the CPU context; the straight-line
# vectoriser packs neighbouring stores into vector registers and back, which costs more than it
# saves (the matrix kernel of bench/guest_speed_bench ran at less than half the speed).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VELKO3_GENERATED_CODE_FLAGS -fno-tree-slp-vectorize)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VELKO3_GENERATED_CODE_FLAGS -fno-slp-vectorize)
else()
  set(VELKO3_GENERATED_CODE_FLAGS "")
endif()

function(velko3_add_recompiled_guest)
  cmake_parse_arguments(R "WERROR" "NAME;GUEST" "DEPENDS" ${ARGN})
  if(NOT R_NAME OR NOT R_GUEST)
    message(FATAL_ERROR "velko3_add_recompiled_guest needs NAME and GUEST")
  endif()
  if(R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velko3_add_recompiled_guest(${R_NAME}): unknown arguments ${R_UNPARSED_ARGUMENTS}")
  endif()

  if(CMAKE_CROSSCOMPILING)
    if(NOT VELKO3_HOST_TOOLS_DIR)
      message(FATAL_ERROR "velko3_add_recompiled_guest(${R_NAME}): a cross build needs VELKO3_HOST_TOOLS_DIR")
    endif()
    set(recompiler ${VELKO3_HOST_TOOLS_DIR}/velko3_recomp)
    set(recompiler_dep ${recompiler})
  else()
    set(recompiler $<TARGET_FILE:velko3_recomp>)
    set(recompiler_dep velko3_recomp)
  endif()

  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}_generated)
  set(sources ${gen_dir}/kvrt_all_sources.cpp)
  add_custom_command(OUTPUT ${sources} ${gen_dir}/kvrt_51208.hpp ${gen_dir}/kvrt_51208_manifest.cmake
    COMMAND ${CMAKE_COMMAND} -DRECOMPILER=${recompiler} -DGUEST=${R_GUEST} -DOUT_DIR=${gen_dir}
            -P ${VELKO3_RUN_RECOMPILE_SCRIPT}
    DEPENDS ${R_GUEST} ${recompiler_dep} ${R_DEPENDS} ${VELKO3_RUN_RECOMPILE_SCRIPT}
    COMMENT "Recompiling ${R_NAME}"
    VERBATIM)

  add_library(${R_NAME} OBJECT ${sources})
  target_include_directories(${R_NAME} PUBLIC ${VELKO3_ROOT} ${gen_dir})
  target_compile_features(${R_NAME} PUBLIC cxx_std_20)
  target_compile_options(${R_NAME} PRIVATE ${VELKO3_WARNINGS} ${VELKO3_GENERATED_CODE_FLAGS})
  if(R_WERROR)
    target_compile_options(${R_NAME} PRIVATE -Werror)
  endif()
endfunction()

# A runnable program from any guest:
#
#   velko3_add_recompiled_program(NAME <program> GUEST <exe> SOURCES <main sources...>
#                                 [LIBS <libraries...>] [DEPENDS <targets...>] [WERROR])
#
# Recompiles the guest at build time (velko3_add_recompiled_guest, as the OBJECT library
# <program>_code) and links those generated sources with the shared runtime library, the given
# main and LIBS. The Windows program reserves a large main-thread stack: generated functions
# call each other natively, so a deep guest call chain is a deep host stack.
set(VELKO3_WINDOWS_STACK_BYTES 536870912)

function(velko3_reserve_guest_stack target)
  if(MINGW)
    target_link_options(${target} PRIVATE -Wl,--stack,${VELKO3_WINDOWS_STACK_BYTES})
  elseif(MSVC)
    target_link_options(${target} PRIVATE /STACK:${VELKO3_WINDOWS_STACK_BYTES})
  endif()
endfunction()

function(velko3_add_recompiled_program)
  cmake_parse_arguments(P "WERROR" "NAME;GUEST" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT P_NAME OR NOT P_GUEST OR NOT P_SOURCES)
    message(FATAL_ERROR "velko3_add_recompiled_program needs NAME, GUEST and SOURCES")
  endif()
  set(werror "")
  if(P_WERROR)
    set(werror WERROR)
  endif()
  velko3_add_recompiled_guest(NAME ${P_NAME}_code GUEST ${P_GUEST} DEPENDS ${P_DEPENDS} ${werror})
  add_executable(${P_NAME} ${P_SOURCES})
  target_link_libraries(${P_NAME} PRIVATE ${P_NAME}_code velko3_runtime ${P_LIBS})
  target_compile_options(${P_NAME} PRIVATE ${VELKO3_WARNINGS})
  velko3_reserve_guest_stack(${P_NAME})
endfunction()
