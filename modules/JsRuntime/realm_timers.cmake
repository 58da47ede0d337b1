# Timers, animation frames and queueMicrotask; the performance timeline; the blocking event-loop
# wait of worker realms. Included by this module's CMakeLists; paths are absolute so that the lists
# work wherever they are used.

set(JS_REALM_TIMERS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmTimers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmPerformance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Realm/RealmEventLoopWait.cpp
)

# Link with the module library, tovarin_os and spdlog.
set(JS_REALM_TIMERS_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RealmTimerTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/PerformanceTimelineTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/EventLoopWaitTests.cpp
)
set(JS_REALM_LOOP_BENCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/benchmarks/RealmLoopBench.cpp
)
