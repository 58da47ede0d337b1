# The generated WebGL script bindings: the dispatch interface and its value types, the per-realm
# binding state and the handlers that tools/webgl_gen writes from its pinned descriptions. The build
# writes them into the build tree; nothing generated is committed.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_webgl_gen ${PROJECT_SOURCE_DIR}/tools/webgl_gen/gen_webgl.py)
set(_webgl_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
# The recording dispatch of the binding tests, included as "generated/RecordingDispatch.h".
set(_webgl_generated_tests ${CMAKE_CURRENT_BINARY_DIR}/generated-tests)
set(_webgl_gen_args --output ${_webgl_generated}
                    --fake-output ${_webgl_generated_tests}/generated/RecordingDispatch.h)
file(GLOB _webgl_gen_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/webgl_gen/idl/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_webgl_gen})
# What the generator writes, asked of it at configure time (so a changed unit count needs no edit here).
execute_process(COMMAND ${Python3_EXECUTABLE} -B ${_webgl_gen} ${_webgl_gen_args} --list
                OUTPUT_VARIABLE _webgl_gen_outputs RESULT_VARIABLE _webgl_gen_rc ERROR_VARIABLE _webgl_gen_error)
if(NOT _webgl_gen_rc EQUAL 0)
  message(FATAL_ERROR "tools/webgl_gen/gen_webgl.py could not list its outputs: ${_webgl_gen_error}")
endif()
string(REGEX REPLACE "\n$" "" _webgl_gen_outputs "${_webgl_gen_outputs}")
string(REPLACE "\n" ";" _webgl_gen_outputs "${_webgl_gen_outputs}")
# The generator leaves unchanged files alone; the touch keeps every output newer than its inputs.
add_custom_command(OUTPUT ${_webgl_gen_outputs}
  COMMAND ${Python3_EXECUTABLE} -B ${_webgl_gen} ${_webgl_gen_args}
  COMMAND ${CMAKE_COMMAND} -E touch ${_webgl_gen_outputs}
  DEPENDS ${_webgl_gen} ${_webgl_gen_inputs}
  COMMENT "Generating the WebGL script bindings"
  VERBATIM)
add_custom_target(tovarin_webgl_generated DEPENDS ${_webgl_gen_outputs})
set(_webgl_generated_sources ${_webgl_gen_outputs})
list(FILTER _webgl_generated_sources INCLUDE REGEX "/src/[^/]*\\.cpp$")

tovarin_module(tovarin_webgl_bindings
  SOURCES
    src/bindings/BindingState.cpp
    src/bindings/Conversions.cpp
    src/bindings/Results.cpp
    src/bindings/WebGlGenerated.cpp
    ${_webgl_generated_sources}
  PUBLIC_DEPS tovarin_js_runtime)
add_dependencies(tovarin_webgl_bindings tovarin_webgl_generated)
target_include_directories(tovarin_webgl_bindings PUBLIC ${_webgl_generated}/include
                           PRIVATE ${_webgl_generated}/src)
set(_webgl_surface ${_webgl_generated}/surface.json)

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
target_include_directories(webgl_bindings_tests PRIVATE ${_webgl_generated}/src ${_webgl_generated_tests}
                           ${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings)

# The build's generated tree is what the generator writes now: a rule that misses an input fails here.
add_test(NAME webgl_generated_is_current
  COMMAND ${Python3_EXECUTABLE} -B ${_webgl_gen} ${_webgl_gen_args} --check)
set_tests_properties(webgl_generated_is_current PROPERTIES LABELS unit TIMEOUT 60)
add_test(NAME webgl_generator_unit
  COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/webgl_gen/check/generator_test.py)
set_tests_properties(webgl_generator_unit PROPERTIES LABELS unit TIMEOUT 60)

# Not a test: the realm thread's cost of calls through the binding beside a plain native function.
if(TARGET benchmark::benchmark)
  add_executable(webgl_binding_bench bench/BindingCallBench.cpp)
  target_compile_options(webgl_binding_bench PRIVATE ${TOVARIN_WARNINGS})
  target_include_directories(webgl_binding_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/bindings
                             ${_webgl_generated_tests})
  target_link_libraries(webgl_binding_bench PRIVATE tovarin_webgl_bindings benchmark::benchmark)
endif()
