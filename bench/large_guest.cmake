# velko3_write_large_guest(<out_dir> <functions> <files> <sources_var>)
# Writes the C sources of a guest with <functions> functions spread over <files> files (so
# they compile in parallel): each has a loop, a dense switch that GCC turns into a jump table,
# and calls to lower-numbered functions. Files are rewritten only when their text changes.
function(velko3_write_large_guest out_dir functions files sources_var)
  file(MAKE_DIRECTORY ${out_dir})
  math(EXPR last "${functions} - 1")
  set(header "#include \"guest.h\"\n")
  foreach(i RANGE ${last})
    string(APPEND header "unsigned f_${i}(unsigned a, unsigned b);\n")
  endforeach()
  _velko3_write_if_changed(${out_dir}/large_guest.h "${header}")

  set(sources "")
  math(EXPR per_file "(${functions} + ${files} - 1) / ${files}")
  math(EXPR last_file "${files} - 1")
  foreach(k RANGE ${last_file})
    math(EXPR first "${k} * ${per_file}")
    math(EXPR stop "${first} + ${per_file} - 1")
    if(stop GREATER last)
      set(stop ${last})
    endif()
    set(text "#include \"large_guest.h\"\nstatic const unsigned table[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};\n")
    if(first LESS_EQUAL stop)
      foreach(i RANGE ${first} ${stop})
        math(EXPR prev "${i} - 1")
        math(EXPR half "${i} / 2")
        math(EXPR salt "(${i} * 40503) % 65536")
        if(i EQUAL 0)
          set(call_prev "v + 1u")
          set(call_half "0u")
        else()
          set(call_prev "f_${prev}(v, b)")
          set(call_half "f_${half}(b, v)")
        endif()
        string(APPEND text
          "GUEST_NOINLINE unsigned f_${i}(unsigned a, unsigned b)\n{\n"
          "    unsigned v = a ^ ${salt}u;\n"
          "    for (unsigned k = 0; k < (b & 7u); ++k) v = v * 31u + k;\n"
          "    switch ((a + ${i}u) % 9u) {\n"
          "    case 0: v += b; break;\n"
          "    case 1: v -= ${i}u; break;\n"
          "    case 2: v ^= b << 3; break;\n"
          "    case 3: v = ${call_prev}; break;\n"
          "    case 4: v *= 7u; break;\n"
          "    case 5: v >>= 2; break;\n"
          "    case 6: v |= table[${i} % 16]; break;\n"
          "    case 7: v = v * b + ${i}u; break;\n"
          "    default: v = ~v; break;\n"
          "    }\n"
          "    return v + ((a & 1u) ? ${call_half} : 0u);\n}\n")
      endforeach()
    endif()
    if(k EQUAL 0)
      string(APPEND text "int main(void)\n{\n    guest_results[0] = f_${last}(1u, 2u);\n    return (int)guest_checksum();\n}\n")
    endif()
    _velko3_write_if_changed(${out_dir}/large_guest_${k}.c "${text}")
    list(APPEND sources ${out_dir}/large_guest_${k}.c)
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

function(_velko3_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
