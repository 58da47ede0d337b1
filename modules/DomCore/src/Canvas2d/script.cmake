# The DOM script's canvas front end: its state machine and paint records headless under Node, and
# the canvas cases recorded from Chromium (tests/Canvas2d/record/record.mjs) in a real realm.
if(TOVARIN_NODE)
  add_test(NAME dom_core_canvas_script_tests
    COMMAND ${CMAKE_COMMAND} -E env DOM_CORE_PRELUDE=${DOM_CORE_PRELUDE_JS}
            ${TOVARIN_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/tests/script/canvas.test.mjs)
  set_tests_properties(dom_core_canvas_script_tests PROPERTIES LABELS unit TIMEOUT 60)
endif()
