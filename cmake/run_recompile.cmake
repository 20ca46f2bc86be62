# cmake -DRECOMPILER=<velko3_recomp> -DGUEST=<exe> -DOUT_DIR=<folder> -P run_recompile.cmake
# Recompiles the guest into a fresh folder and writes kvrt_all_sources.cpp, which includes
# every source that the manifest lists (the part files and the registration table).
foreach(var RECOMPILER GUEST OUT_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "run_recompile.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT_DIR})
execute_process(COMMAND ${RECOMPILER} recompile ${GUEST} ${OUT_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "velko3_recomp recompile ${GUEST} failed (${result}):\n${output}${errors}")
endif()

# The manifest names its files under the project's "generated" folder; only the names count here.
include(${OUT_DIR}/kvrt_51208_manifest.cmake)
set(text "// Every source of the manifest, in its order.\n")
foreach(source IN LISTS VELKO3_GENERATED_SOURCES)
  get_filename_component(name ${source} NAME)
  string(APPEND text "#include \"${name}\"\n")
endforeach()
file(WRITE ${OUT_DIR}/kvrt_all_sources.cpp "${text}")
