# Script evaluation and function compilation in a realm, realm metrics and the sampling profile,
# and the realm's clone and transfer operations. Included by this module's CMakeLists; paths are
# absolute so that the lists work wherever they are used.

set(JS_REALM_EVAL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmEvaluation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmMetrics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmClone.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_EVAL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmCoreTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmEvaluationTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmMetricsTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmCloneTests.cpp
)

# Creating and destroying a realm with default options.
set(JS_REALM_CREATE_BENCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/benchmarks/RealmCreateBench.cpp
)
