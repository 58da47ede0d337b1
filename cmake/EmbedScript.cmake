# tovarin_embed_script(OUTPUT <file.cpp> TEMPLATE <file.cpp.in> SCRIPT <script.js>
#                      [DEFINE <NAME>=<value> ...])
# Writes OUTPUT at build time from TEMPLATE with @SCRIPT_TEXT@ (the script, which a build step may
# make) and @SCRIPT_SHA256@ (its digest) filled in, along with each DEFINE. The build fails when the
# script holds the raw-string delimiter `)tovarin_js"`.
#
# Run by that build step as `cmake -P EmbedScript.cmake` with the same values passed as -D.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${SCRIPT} SCRIPT_TEXT)
  string(SHA256 SCRIPT_SHA256 "${SCRIPT_TEXT}")
  if(SCRIPT_TEXT MATCHES "\\)tovarin_js\"")
    message(FATAL_ERROR "${SCRIPT} contains the raw-string delimiter )tovarin_js\"")
  endif()
  configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
  return()
endif()

set(_tovarin_embed_script ${CMAKE_CURRENT_LIST_FILE})
function(tovarin_embed_script)
  cmake_parse_arguments(PARSE_ARGV 0 _arg "" "OUTPUT;TEMPLATE;SCRIPT" "DEFINE")
  if(NOT _arg_OUTPUT OR NOT _arg_TEMPLATE OR NOT _arg_SCRIPT)
    message(FATAL_ERROR "tovarin_embed_script needs OUTPUT, TEMPLATE and SCRIPT.")
  endif()
  get_filename_component(_template ${_arg_TEMPLATE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(_defines "")
  foreach(_define IN LISTS _arg_DEFINE)
    list(APPEND _defines -D${_define})
  endforeach()
  add_custom_command(
    OUTPUT ${_arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DSCRIPT=${_arg_SCRIPT} -DTEMPLATE=${_template} -DOUTPUT=${_arg_OUTPUT}
            ${_defines} -P ${_tovarin_embed_script}
    DEPENDS ${_arg_SCRIPT} ${_template} ${_tovarin_embed_script}
    COMMENT "Embedding ${_arg_SCRIPT}"
    VERBATIM)
endfunction()
