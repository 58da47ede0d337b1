# The routed input record, the native input port, its validation and its dispatch into the DOM
# script; included from the module's CMakeLists.txt.

tovarin_module(tovarin_dom_core_input
  SOURCES
    src/Input/InputValidation.cpp
    src/Input/NativeInputDispatch.cpp
    src/Input/NativeInputPort.cpp
  PUBLIC_DEPS tovarin_os tovarin_js_runtime)
# The realm state's input routing and hit-test queries, beside the DOM's own sources.
target_sources(tovarin_dom_core PRIVATE src/Input/InputRouting.cpp)
target_link_libraries(tovarin_dom_core PUBLIC tovarin_dom_core_input)

tovarin_test(dom_core_input_tests
  SOURCES
    tests/Input/InputValidationTests.cpp
    tests/Input/InputPortTests.cpp
  DEPS tovarin_dom_core_input
  TSAN)

# XTest on a private Xvfb through the window layer into the port (the window layer's X11 test
# support is shared with its own tests).
tovarin_test(dom_core_xtest_input_tests
  SOURCES
    tests/Input/XTestInputTests.cpp
    ${CMAKE_SOURCE_DIR}/modules/OS/tests/x11/X11TestSupport.cpp
  DEPS tovarin_dom_core_input tovarin_os
  ENV LC_ALL=C.UTF-8 XMODIFIERS=@im=none)
target_include_directories(dom_core_xtest_input_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/modules/OS/src ${CMAKE_SOURCE_DIR}/modules/OS/tests)

# Real X keys and pointer through the window layer and the port into the DOM script, against
# what Chromium logged for the same X input (tests/Input/record/record-keys.mjs and
# record-pointer-state.mjs).
tovarin_test(dom_core_xtest_key_tests
  SOURCES
    tests/Input/XTestKeyTests.cpp
    tests/Input/XTestPointerStateTests.cpp
    ${CMAKE_SOURCE_DIR}/modules/OS/tests/x11/X11TestSupport.cpp
  DEPS tovarin_dom_core tovarin_dom_core_input tovarin_os tovarin_js_runtime tovarin_web_workers
    nlohmann_json::nlohmann_json
  ENV LC_ALL=C.UTF-8 XMODIFIERS=@im=none)
target_include_directories(dom_core_xtest_key_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/modules/OS/src ${CMAKE_SOURCE_DIR}/modules/OS/tests)
target_compile_definitions(dom_core_xtest_key_tests PRIVATE
  TOVARIN_INPUT_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Input/record")

# 1,000 merged pointer moves a frame through the port (run by hand).
add_executable(dom_core_input_port_bench bench/InputPortBench.cpp)
target_compile_options(dom_core_input_port_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_input_port_bench PRIVATE tests/Input ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(dom_core_input_port_bench PRIVATE tovarin_dom_core_input benchmark::benchmark)

# The DOM script's input side in a real realm, fed through the port and compared with the event
# logs headless Chromium recorded for the same sequences (tests/Input/record/record.mjs).
tovarin_test(dom_core_dom_input_tests
  SOURCES tests/Input/DomInputTests.cpp tests/Input/InputRoutingWindowTests.cpp
  DEPS tovarin_dom_core tovarin_dom_core_input tovarin_js_runtime tovarin_web_workers nlohmann_json::nlohmann_json)
target_compile_definitions(dom_core_dom_input_tests PRIVATE
  TOVARIN_INPUT_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Input/record")

# Input-to-handler latency: XTest on a private Xvfb to the page's listener (run by hand).
add_executable(dom_core_input_latency_bench bench/InputLatencyBench.cpp
  ${CMAKE_SOURCE_DIR}/modules/OS/tests/x11/X11TestSupport.cpp)
target_compile_options(dom_core_input_latency_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_input_latency_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/modules/OS/src ${CMAKE_SOURCE_DIR}/modules/OS/tests)
target_link_libraries(dom_core_input_latency_bench PRIVATE tovarin_dom_core tovarin_dom_core_input tovarin_os
  tovarin_js_runtime tovarin_web_workers benchmark::benchmark)

# The realm state's input routing and hit-test queries over the real DOM script, with the boxes
# of each page given through the paint layout seam (tests/paint/PaintRealm.cpp).
tovarin_test(dom_core_input_routing_tests
  SOURCES tests/Input/InputRoutingTests.cpp tests/Input/ScrollTests.cpp tests/Input/SelectPickerTests.cpp
          tests/Input/GestureTests.cpp
    tests/paint/PaintRealm.cpp
  DEPS tovarin_dom_core tovarin_dom_core_input tovarin_dom_core_display_list tovarin_js_runtime tovarin_web_workers
    nlohmann_json::nlohmann_json)
target_include_directories(dom_core_input_routing_tests PRIVATE src tests/paint)
add_dependencies(dom_core_input_routing_tests dom_core_paint_probe_script)
target_compile_definitions(dom_core_input_routing_tests PRIVATE
  TOVARIN_PAINT_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/paint"
  TOVARIN_PAINT_PROBE_SCRIPT="${_dom_paint_probe_js}"
  TOVARIN_INPUT_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Input/record")
