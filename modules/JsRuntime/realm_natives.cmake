# Native functions and native-object wrappers, and the host-module registry. Included by this
# module's CMakeLists; paths are absolute so that the lists work wherever they are used.

set(JS_REALM_NATIVES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmNatives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/HostModuleRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/GuestNativeTimeTotals.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_NATIVES_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmCoreTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/NativeFunctionTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/NativeObjectTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HostModuleRegistryTests.cpp
)
