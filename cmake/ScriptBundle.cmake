# tovarin_bundle_script(<name>
#   ENTRY <module.js>
#   OUTPUT <script.js>
#   [SOURCE_ROOT <dir>]
#   [ALIASES <prefix>=<dir> ...]
#   [DEPENDS <file> ...])
#
# Bundles an ES module graph into one classic script with the esbuild that tools/setup.sh pins
# (<deps>/publish-helpers): --bundle --format=iife, scope-hoisted, not minified, non-ASCII written as
# escapes. Writes OUTPUT and OUTPUT.map, a version-3 source map without source text whose sources are
# named relative to SOURCE_ROOT (default: the entry's folder), or, outside it, as "<prefix>/<path>"
# for a module under an alias folder.
#
# The build fails when the bundle holds anything the modules did not write (esbuild's run-time
# helpers: namespace objects with getters, CommonJS wrappers, ...): the script the realm evaluates is
# the modules' own code and nothing else.
#
# ENTRY      the entry module; what the script does is what this module does when evaluated.
# ALIASES    import prefixes resolved to a folder, for modules the build generates: with
#            generated=${CMAKE_CURRENT_BINARY_DIR}/gen, `import ... from "generated/x.js"` reads
#            gen/x.js.
# DEPENDS    files that must exist before bundling (generated modules, so their rules run first).
#            The modules the bundle reads are found by esbuild and recorded in a depfile, so edits
#            to any of them rebuild the script without being listed here.
set(TOVARIN_ESBUILD ${DEPS}/publish-helpers/node_modules/.bin/esbuild)
set(TOVARIN_ACORN_DIR ${DEPS}/publish-helpers/node_modules/acorn)
set(_tovarin_bundle_tool ${CMAKE_CURRENT_LIST_DIR}/ScriptBundle.mjs)
if(NOT EXISTS ${TOVARIN_ESBUILD} OR NOT EXISTS ${TOVARIN_ACORN_DIR})
  message(FATAL_ERROR "No esbuild/acorn under ${DEPS}/publish-helpers: run tools/setup.sh first.")
endif()
find_program(TOVARIN_NODE node REQUIRED)

function(tovarin_bundle_script name)
  cmake_parse_arguments(B "" "ENTRY;OUTPUT;SOURCE_ROOT" "ALIASES;DEPENDS" ${ARGN})
  if(NOT B_ENTRY OR NOT B_OUTPUT)
    message(FATAL_ERROR "tovarin_bundle_script(${name}) needs ENTRY and OUTPUT.")
  endif()
  get_filename_component(_entry ${B_ENTRY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(_output ${B_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(B_SOURCE_ROOT)
    get_filename_component(_root ${B_SOURCE_ROOT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    get_filename_component(_root ${_entry} DIRECTORY)
  endif()
  set(_alias_args "")
  foreach(_alias IN LISTS B_ALIASES)
    if(NOT _alias MATCHES "^[A-Za-z0-9_@-]+=.+")
      message(FATAL_ERROR "tovarin_bundle_script(${name}): alias '${_alias}' is not <prefix>=<dir>.")
    endif()
    list(APPEND _alias_args --alias ${_alias})
  endforeach()
  add_custom_command(
    OUTPUT ${_output} ${_output}.map
    COMMAND ${TOVARIN_NODE} ${_tovarin_bundle_tool}
            --esbuild ${TOVARIN_ESBUILD} --acorn ${TOVARIN_ACORN_DIR}
            --entry ${_entry} --output ${_output} --source-root ${_root}
            --depfile ${_output}.d ${_alias_args}
    DEPENDS ${_tovarin_bundle_tool} ${_entry} ${B_DEPENDS}
    DEPFILE ${_output}.d
    COMMENT "Bundling ${name}"
    VERBATIM)
endfunction()
