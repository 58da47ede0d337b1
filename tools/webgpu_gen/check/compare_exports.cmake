# Compares the functions the generated header declares with the wgpu* symbols the library exports.
# cmake -DPYTHON=... -DGENERATOR=... -DJSON=... -DNM=... -DLIBRARY=... -P compare_exports.cmake
execute_process(COMMAND ${PYTHON} ${GENERATOR} --json ${JSON} --list-functions
                OUTPUT_VARIABLE declared RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed (${rc})")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIBRARY} (${rc})")
endif()

string(REPLACE "\n" ";" declared "${declared}")
list(FILTER declared INCLUDE REGEX "^wgpu")
string(REPLACE "\n" ";" symbols "${symbols}")
set(exported)
foreach(line IN LISTS symbols)
  if(line MATCHES " (wgpu[A-Za-z0-9_]+)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(undeclared ${exported})
list(REMOVE_ITEM undeclared ${declared})
list(LENGTH declared n_declared)
list(LENGTH exported n_exported)
if(missing OR undeclared)
  message(FATAL_ERROR "declared ${n_declared}, exported ${n_exported}\n"
                      "declared but not exported: ${missing}\nexported but not declared: ${undeclared}")
endif()
message(STATUS "all ${n_declared} declared functions are exported, and no others")
