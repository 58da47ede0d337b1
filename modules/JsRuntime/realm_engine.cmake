# The engine of one realm: its runtime, code cache, structured clone and collection observers.
# Included by this module's CMakeLists; paths are absolute so that the lists work wherever they are
# used.

set(JS_REALM_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/V8RealmEngine.cpp
)

# Link with the module library, tovarin_os and spdlog; the tests use the shared engine platform.
set(JS_REALM_ENGINE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmEngineTests.cpp
)
