# tovarin_check_module_bindings(<test name> GLOBALS <list>... MODULES <file or folder>...)
# Adds a test that fails for every name a module references without declaring or importing it,
# unless a GLOBALS list (one name a line) says the realm provides it; tools/scripts/ecmascript.globals
# is always included. Included by each module that checks its scripts; the checker's own cases are
# added once, with the first.
include_guard(GLOBAL)
find_program(TOVARIN_NODE node REQUIRED)
set(TOVARIN_JS_HELPERS ${DEPS}/publish-helpers/node_modules)
set(_tovarin_bindings_dir ${CMAKE_CURRENT_LIST_DIR}/../tools/scripts)
cmake_path(ABSOLUTE_PATH _tovarin_bindings_dir NORMALIZE)
if(NOT EXISTS ${TOVARIN_JS_HELPERS}/acorn OR NOT EXISTS ${TOVARIN_JS_HELPERS}/acorn-walk)
  message(FATAL_ERROR "No acorn/acorn-walk under ${TOVARIN_JS_HELPERS}: run tools/setup.sh first.")
endif()

# The checker's own cases: generated binding forms checked against V8, and module fixtures.
add_test(NAME module_bindings_checker_tests
         COMMAND ${CMAKE_COMMAND} -E env TOVARIN_JS_HELPERS=${TOVARIN_JS_HELPERS}
                 ${TOVARIN_NODE} --test ${_tovarin_bindings_dir}/tests/check-module-bindings.test.mjs)
set_tests_properties(module_bindings_checker_tests PROPERTIES LABELS unit TIMEOUT 60)

function(tovarin_check_module_bindings name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "GLOBALS;MODULES")
  if(NOT _arg_MODULES)
    message(FATAL_ERROR "tovarin_check_module_bindings(${name}) needs MODULES.")
  endif()
  set(_globals --globals ${_tovarin_bindings_dir}/ecmascript.globals)
  foreach(_list IN LISTS _arg_GLOBALS)
    get_filename_component(_list ${_list} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _globals --globals ${_list})
  endforeach()
  set(_modules "")
  foreach(_path IN LISTS _arg_MODULES)
    get_filename_component(_path ${_path} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _modules ${_path})
  endforeach()
  add_test(NAME ${name}
           COMMAND ${TOVARIN_NODE} ${_tovarin_bindings_dir}/check-module-bindings.mjs
                   --helpers ${TOVARIN_JS_HELPERS} ${_globals} ${_modules})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60)
endfunction()
