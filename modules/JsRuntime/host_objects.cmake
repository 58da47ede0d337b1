# Array buffers over native memory and buffer sources, host objects, host functions and native
# state, named-properties objects and batched number properties. Included by this module's
# CMakeLists; paths are absolute so that the lists work wherever they are used.

set(JS_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8ArrayBuffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8HostObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8NamedProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8NumberProperties.cpp
)

# Link with the module library, tovarin_os and spdlog; the tests use the shared engine platform.
set(JS_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/ArrayBufferTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BufferSourceTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HostObjectTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/NamedPropertiesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/NumberPropertiesTests.cpp
)

# A native function call from script beside a bare V8 function-template call.
set(JS_HOST_BENCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/benchmarks/HostCallBench.cpp
)
