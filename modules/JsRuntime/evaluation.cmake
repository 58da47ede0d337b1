# Script evaluation with the compiled-code cache, event-handler compilation, profiling and heap
# snapshots, and script preparation. Included by this module's CMakeLists.

set(JS_EVAL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/V8Engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8Preparation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8Profiling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8OstreamOutputStream.cpp
)
# Subclasses v8::OutputStream; libnode's V8 carries no type information.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8OstreamOutputStream.cpp
  PROPERTIES COMPILE_OPTIONS -fno-rtti)

set(JS_EVAL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/EvalTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/EvaluationTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CompileFunctionTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ProfilingTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/PreparationTests.cpp
)

set(JS_EVAL_BENCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/benchmarks/EvalBench.cpp
)
