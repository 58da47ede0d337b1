# The routed input record, the native input port, its validation and its dispatch into the DOM
# script; included from the module's CMakeLists.txt.

tovarin_module(tovarin_dom_core_input
  SOURCES
    src/Input/InputValidation.cpp
    src/Input/NativeInputDispatch.cpp
    src/Input/NativeInputPort.cpp
  PUBLIC_DEPS tovarin_os tovarin_js_runtime)

tovarin_test(dom_core_input_tests
  SOURCES
    tests/Input/InputValidationTests.cpp
    tests/Input/InputPortTests.cpp
  DEPS tovarin_dom_core_input
  TSAN)
