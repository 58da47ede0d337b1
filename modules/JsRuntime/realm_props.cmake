# Property atoms, properties, arrays and globals; batched number properties; external array
# buffers, byte views and the conversion scratch area. Included by this module's CMakeLists; paths
# are absolute so that the lists work wherever they are used.

set(JS_REALM_PROPS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmNumberProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmBuffers.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_PROPS_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmCoreTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmPropertiesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmNumberPropertiesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmBuffersTests.cpp
)

# Property access by atom and by name beside the bare engine calls.
set(JS_REALM_PROPS_BENCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/benchmarks/RealmPropsBench.cpp
)
