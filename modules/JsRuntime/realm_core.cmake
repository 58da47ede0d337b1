# The realm core: runtimes and realms, diagnostics and native errors, value handles and views,
# guarded script entry and calls. Included by this module's CMakeLists; paths are absolute so that
# the lists work wherever they are used.

set(JS_REALM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/JsRuntime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/Realm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/ValueHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmDiagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/PrepareScriptCompletion.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_CORE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmCoreTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmLifecycleTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ValueHandleTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/GuardedEntryTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ScriptCallBatchTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmDiagnosticsTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ScheduledPreparationTests.cpp
)
