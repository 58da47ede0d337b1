# The DOM script's canvas front end: its state machine and paint records headless under Node, and
# the canvas cases recorded from Chromium (tests/Canvas2d/record/record.mjs) in a real realm, the
# text cases over the text engine.
if(TOVARIN_NODE)
  add_test(NAME dom_core_canvas_script_tests
    COMMAND ${CMAKE_COMMAND} -E env DOM_CORE_PRELUDE=${DOM_CORE_PRELUDE_JS}
            ${TOVARIN_NODE} --expose-gc --test ${CMAKE_CURRENT_SOURCE_DIR}/tests/script/canvas.test.mjs)
  set_tests_properties(dom_core_canvas_script_tests PROPERTIES LABELS unit TIMEOUT 60)
endif()
tovarin_test(dom_core_canvas_script_realm_tests
  SOURCES tests/Canvas2d/CanvasScriptTests.cpp
  DEPS tovarin_dom_core tovarin_dom_compositor tovarin_ui_text tovarin_js_runtime tovarin_web_workers nlohmann_json::nlohmann_json)
target_include_directories(dom_core_canvas_script_realm_tests PRIVATE src tests)
target_compile_definitions(dom_core_canvas_script_realm_tests PRIVATE
  TOVARIN_CANVAS_SCRIPT_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/Canvas2d/record")
