# The realm's event loop: session execution control, completion ports and external wake,
# termination, the watchdog and the frame pump. Included by this module's CMakeLists; paths are
# absolute so that the lists work wherever they are used.

set(JS_REALM_LOOP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/SessionExecutionControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/CompletionPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmTerminationPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/FramePumpText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmEventLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmTermination.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_LOOP_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/SessionExecutionControlTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CompletionPortTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmLoopTests.cpp
)
