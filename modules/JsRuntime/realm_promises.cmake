# Promises and resolvers; the console, the unhandled-rejection tracker and the handled-rejection
# trace with their embedded scripts. Included by this module's CMakeLists; paths are absolute so
# that the lists work wherever they are used.

# The two scripts are kept as files; their texts and SHA-256 digests are embedded at configure
# time so that each digest always matches its text.
set(_realm_console_script ${CMAKE_CURRENT_LIST_DIR}/src/Realm/scripts/console.js)
set(_realm_trace_script ${CMAKE_CURRENT_LIST_DIR}/src/Realm/scripts/handled-rejection-trace.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_realm_console_script} ${_realm_trace_script}
             ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmScripts.cpp.in)
file(READ ${_realm_console_script} REALM_CONSOLE_TEXT)
file(READ ${_realm_trace_script} REALM_TRACE_TEXT)
string(SHA256 REALM_CONSOLE_SHA256 "${REALM_CONSOLE_TEXT}")
string(SHA256 REALM_TRACE_SHA256 "${REALM_TRACE_TEXT}")
if(REALM_CONSOLE_TEXT MATCHES "\\)tovarin_js\"" OR REALM_TRACE_TEXT MATCHES "\\)tovarin_js\"")
  message(FATAL_ERROR "A realm script contains the raw-string delimiter )tovarin_js\"")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmScripts.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/RealmScripts.cpp @ONLY)

set(JS_REALM_PROMISES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmPromises.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmConsole.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/RealmScripts.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_PROMISES_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmCoreTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmPromisesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmConsoleTests.cpp
)
