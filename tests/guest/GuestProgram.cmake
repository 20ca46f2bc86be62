# Test guests: small MIPS programs compiled with the mipsel cross GCC and packed as PS-X EXE.
#
#   velko3_add_guest(NAME <name> SOURCES <files...> [OPT <level>] [DEFINES <defs...>]
#                    [FLAGS <gcc flags...>] [ASM_ONLY])
#
# OPT is a GCC optimisation level, "-O2" when absent ("O2" works too). DEFINES are passed as
# -D<def>. FLAGS are further GCC flags for SOURCES alone (not for crt0, results.c and
# libguest.c). ASM_ONLY leaves out crt0, results.c and libguest.c, for a hand-written .S with
# its own _start; it also leaves out report.c, which C guests get beside them.
# Every guest is built into ${VELKO3_GUEST_DIR}:
#   <name>.elf          the linked program, with symbols
#   <name>.exe          the PS-X EXE (text loaded at 0x80010000, entry _start)
#   <name>.bin          the loaded bytes alone, from 0x80010000, unpadded
#   <name>.objdump.txt  objdump's disassembly of <name>.bin, numeric register names
#   <name>.sym.txt      nm -n of the ELF (guest_results, functions); nm prints the
#                       addresses sign-extended to 64 bits, the low 32 count
#   <name>.map          the linker map
# The target guest_<name> (part of ALL) builds them, velko3_guests builds every guest, and the
# global property VELKO3_GUESTS lists the names.
#
# The link fails when the program holds a word that is no R3000 instruction (r3000_only.sh):
# a guest must run on the console's CPU. The decoder's encoding sweep, which holds such words
# on purpose, sets VELKO3_GUEST_ANY_WORDS. VELKO3_GUEST_LINK_OPTIONS, when the caller sets it,
# adds link options. _velko3_guest_image leaves the objects it links in VELKO3_GUEST_OBJECTS.
#
# A cross build (the Windows one) cannot run its own psxexe_pack, so it builds no guests: its
# VELKO3_GUEST_DIR is the guest folder of the native tree named by VELKO3_HOST_TOOLS_DIR,
# which must have been built first. velko3_add_guest then only records the name. Without
# VELKO3_HOST_TOOLS_DIR, VELKO3_GUESTS_AVAILABLE is OFF and tests that need guests are left out.

# The settings live in a macro so that velko3_add_guest works from any directory, not only
# from the one that included this file.
macro(_velko3_guest_settings)
  set(VELKO3_GUEST_SOURCE_DIR ${_VELKO3_GUEST_MODULE_DIR})
  set(VELKO3_GUEST_LINKER_SCRIPT ${_VELKO3_GUEST_MODULE_DIR}/guest.ld)
  # Must match the start address in guest.ld.
  set(VELKO3_GUEST_LOAD_ADDRESS 0x80010000)
  set(VELKO3_GUEST_CFLAGS
    -march=r3000 -mabi=32 -EL -msoft-float -G0
    -mno-abicalls -fno-pic -fno-pie -mno-shared
    -ffreestanding -fno-builtin -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -Wall -Wextra)
  set(VELKO3_GUEST_LDFLAGS
    -nostdlib -static -no-pie
    -Wl,--build-id=none -Wl,--orphan-handling=error -Wl,--no-warn-rwx-segments)
  set(VELKO3_GUEST_OBJDUMP_FLAGS
    -D -z -b binary -m mips:3000 -EL -M no-aliases,gpr-names=numeric,cp0-names=numeric)
endmacro()
set(_VELKO3_GUEST_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
_velko3_guest_settings()

if(CMAKE_CROSSCOMPILING)
  set(prebuilt ON)
  if(VELKO3_HOST_TOOLS_DIR)
    set(guest_dir ${VELKO3_HOST_TOOLS_DIR}/guests)
    set(guests_available ON)
  else()
    message(WARNING "Cross build without VELKO3_HOST_TOOLS_DIR: no test guests; the tests that "
                    "run them are left out. Build a native tree and pass its path.")
    set(guest_dir "")
    set(guests_available OFF)
  endif()
else()
  set(prebuilt OFF)
  set(guest_dir ${CMAKE_BINARY_DIR}/guests)
  set(guests_available ON)
  find_program(VELKO3_MIPS_GCC mipsel-linux-gnu-gcc)
  find_program(VELKO3_MIPS_OBJDUMP mipsel-linux-gnu-objdump)
  find_program(VELKO3_MIPS_NM mipsel-linux-gnu-nm)
  find_program(VELKO3_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
  foreach(tool VELKO3_MIPS_GCC VELKO3_MIPS_OBJDUMP VELKO3_MIPS_NM)
    if(NOT ${tool})
      message(FATAL_ERROR "The mipsel cross toolchain (mipsel-linux-gnu-gcc, -objdump, -nm) "
                          "was not found; it builds the test guests. Run scripts/setup.sh.")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${guest_dir})
endif()
set(VELKO3_GUEST_DIR "${guest_dir}" CACHE INTERNAL "Folder of the built test guests")
set(VELKO3_GUESTS_AVAILABLE ${guests_available} CACHE INTERNAL "Test guests can be used")
set(VELKO3_GUESTS_PREBUILT ${prebuilt} CACHE INTERNAL "Guests come from the native tree")

if(NOT TARGET velko3_guests)
  add_custom_target(velko3_guests)
endif()

# Compiles one source of guest `name` into `obj_dir`; puts the object's path in `out_var`.
function(_velko3_guest_compile name src index obj_dir opt defines extra_flags out_var)
  _velko3_guest_settings()
  get_filename_component(src ${src} ABSOLUTE)
  get_filename_component(base ${src} NAME)
  set(obj ${obj_dir}/${index}_${base}.o)
  set(define_flags "")
  foreach(d IN LISTS defines)
    list(APPEND define_flags -D${d})
  endforeach()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${VELKO3_MIPS_GCC} ${VELKO3_GUEST_CFLAGS} ${opt} ${define_flags} ${extra_flags}
            -I${VELKO3_GUEST_SOURCE_DIR} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "Guest ${name}: compiling ${base}"
    VERBATIM)
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

# Builds the files of one guest image and its target guest_<name>; does not list it. Further
# arguments are GCC flags for `sources` alone.
function(_velko3_guest_image name sources opt defines asm_only)
  _velko3_guest_settings()
  set(obj_dir ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/${name})
  file(MAKE_DIRECTORY ${obj_dir})
  set(out ${VELKO3_GUEST_DIR}/${name})

  set(objects "")
  set(index 0)
  if(NOT asm_only)
    _velko3_guest_compile(${name} ${VELKO3_GUEST_SOURCE_DIR}/crt0.S ${index} ${obj_dir} "${opt}" "${defines}" "" obj)
    list(APPEND objects ${obj})
    math(EXPR index "${index} + 1")
  endif()
  foreach(src IN LISTS sources)
    _velko3_guest_compile(${name} ${src} ${index} ${obj_dir} "${opt}" "${defines}" "${ARGN}" obj)
    list(APPEND objects ${obj})
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT asm_only)
    _velko3_guest_compile(${name} ${VELKO3_GUEST_SOURCE_DIR}/results.c ${index} ${obj_dir} "${opt}" "${defines}" "" obj)
    list(APPEND objects ${obj})
    math(EXPR index "${index} + 1")
    # Keeps GCC from turning the loops of memcpy and memset into calls to themselves. The 64-bit
    # division tests its divisor itself: no trap of GCC's, so that a guest holds a break only
    # where its own code has one.
    _velko3_guest_compile(${name} ${VELKO3_GUEST_SOURCE_DIR}/libguest.c ${index} ${obj_dir} "${opt}" "${defines}"
                          "-fno-tree-loop-distribute-patterns;-mno-check-zero-division" obj)
    list(APPEND objects ${obj})
    math(EXPR index "${index} + 1")
    # The report of the results that crt0 prints after main.
    _velko3_guest_compile(${name} ${VELKO3_GUEST_SOURCE_DIR}/report.c ${index} ${obj_dir} "${opt}" "${defines}" "" obj)
    list(APPEND objects ${obj})
  endif()

  set(check_r3000 COMMAND ${VELKO3_GUEST_SOURCE_DIR}/r3000_only.sh ${VELKO3_MIPS_OBJDUMP} ${out}.elf)
  if(VELKO3_GUEST_ANY_WORDS)
    set(check_r3000 "")
  endif()
  add_custom_command(OUTPUT ${out}.elf ${out}.map
    COMMAND ${VELKO3_MIPS_GCC} ${VELKO3_GUEST_CFLAGS} ${VELKO3_GUEST_LDFLAGS} ${VELKO3_GUEST_LINK_OPTIONS}
            -T ${VELKO3_GUEST_LINKER_SCRIPT} -Wl,-Map=${out}.map -o ${out}.elf ${objects}
    ${check_r3000}
    DEPENDS ${objects} ${VELKO3_GUEST_LINKER_SCRIPT} ${VELKO3_GUEST_SOURCE_DIR}/r3000_only.sh
    COMMENT "Guest ${name}: linking"
    VERBATIM)
  set(VELKO3_GUEST_OBJECTS ${objects} PARENT_SCOPE)
  add_custom_command(OUTPUT ${out}.exe ${out}.bin
    COMMAND psxexe_pack --bin ${out}.bin ${out}.elf ${out}.exe
    DEPENDS ${out}.elf psxexe_pack
    COMMENT "Guest ${name}: packing"
    VERBATIM)
  add_custom_command(OUTPUT ${out}.objdump.txt
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${out}.objdump.txt -P ${VELKO3_GUEST_SOURCE_DIR}/capture.cmake --
            ${VELKO3_MIPS_OBJDUMP} ${VELKO3_GUEST_OBJDUMP_FLAGS} --adjust-vma=${VELKO3_GUEST_LOAD_ADDRESS} ${out}.bin
    DEPENDS ${out}.bin ${VELKO3_GUEST_SOURCE_DIR}/capture.cmake
    COMMENT "Guest ${name}: disassembling"
    VERBATIM)
  add_custom_command(OUTPUT ${out}.sym.txt
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${out}.sym.txt -P ${VELKO3_GUEST_SOURCE_DIR}/capture.cmake --
            ${VELKO3_MIPS_NM} -n ${out}.elf
    DEPENDS ${out}.elf ${VELKO3_GUEST_SOURCE_DIR}/capture.cmake
    COMMENT "Guest ${name}: listing symbols"
    VERBATIM)

  add_custom_target(guest_${name} ALL DEPENDS ${out}.exe ${out}.bin ${out}.objdump.txt ${out}.sym.txt)
  add_dependencies(velko3_guests guest_${name})
endfunction()

function(velko3_add_guest)
  cmake_parse_arguments(G "ASM_ONLY" "NAME;OPT" "SOURCES;DEFINES;FLAGS" ${ARGN})
  if(NOT G_NAME OR NOT G_SOURCES)
    message(FATAL_ERROR "velko3_add_guest needs NAME and SOURCES")
  endif()
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velko3_add_guest(${G_NAME}): unknown arguments ${G_UNPARSED_ARGUMENTS}")
  endif()
  get_property(known GLOBAL PROPERTY VELKO3_GUESTS)
  if(G_NAME IN_LIST known)
    message(FATAL_ERROR "velko3_add_guest: guest ${G_NAME} defined twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY VELKO3_GUESTS ${G_NAME})
  if(VELKO3_GUESTS_PREBUILT)
    return()
  endif()

  if(NOT G_OPT)
    set(G_OPT -O2)
  elseif(NOT G_OPT MATCHES "^-")
    set(G_OPT -${G_OPT})
  endif()
  _velko3_guest_image(${G_NAME} "${G_SOURCES}" ${G_OPT} "${G_DEFINES}" ${G_ASM_ONLY} ${G_FLAGS})
endfunction()
