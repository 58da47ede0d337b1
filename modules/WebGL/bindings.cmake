# The generated WebGL script bindings: the dispatch interface and its value types, the per-realm
# binding state and the handlers that tools/webgl_gen writes into generated/.

file(GLOB _webgl_generated_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/generated/src/*.cpp)
tovarin_module(tovarin_webgl_bindings
  SOURCES
    src/bindings/BindingState.cpp
    src/bindings/Conversions.cpp
    src/bindings/Results.cpp
    src/bindings/WebGlGenerated.cpp
    ${_webgl_generated_sources}
  PUBLIC_DEPS tovarin_js_runtime)
target_include_directories(tovarin_webgl_bindings PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/generated/include
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/generated/src)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_webgl_surface ${CMAKE_CURRENT_SOURCE_DIR}/generated/surface.json)

# Bindings over a recording dispatch in a real realm; the surface against Chromium's recording.
tovarin_test(webgl_bindings_tests
  SOURCES tests/bindings/BindingTestSupport.cpp
          tests/bindings/SurfaceTests.cpp tests/bindings/ConversionTests.cpp tests/bindings/HandlerTests.cpp
          tests/bindings/LifecycleTests.cpp
  DEPS tovarin_webgl_bindings nlohmann_json::nlohmann_json)
target_compile_definitions(webgl_bindings_tests PRIVATE
  TOVARIN_WEBGL_SURFACE="${_webgl_surface}"
  TOVARIN_WEBGL_CHROMIUM_MEMBERS="${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings/chromium/members.js"
  TOVARIN_WEBGL_CHROMIUM_SURFACE="${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings/chromium/chromium-surface.json"
  TOVARIN_WEBGL_WIRE_CODES="${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings/wire-operation-codes.txt")
target_include_directories(webgl_bindings_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/generated/src)

# The committed output is what the generator writes from the pinned descriptions.
add_test(NAME webgl_generated_is_current
  COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/webgl_gen/gen_webgl.py
          --output ${CMAKE_CURRENT_SOURCE_DIR}/generated
          --fake-output ${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings/generated/RecordingDispatch.h --check)
set_tests_properties(webgl_generated_is_current PROPERTIES LABELS unit TIMEOUT 60)
add_test(NAME webgl_generator_unit
  COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/webgl_gen/check/generator_test.py)
set_tests_properties(webgl_generator_unit PROPERTIES LABELS unit TIMEOUT 60)

# Not a test: the realm thread's cost of calls through the binding beside a plain native function.
if(TARGET benchmark::benchmark)
  add_executable(webgl_binding_bench bench/BindingCallBench.cpp)
  target_compile_options(webgl_binding_bench PRIVATE ${TOVARIN_WARNINGS})
  target_include_directories(webgl_binding_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings)
  target_link_libraries(webgl_binding_bench PRIVATE tovarin_webgl_bindings benchmark::benchmark)
endif()
