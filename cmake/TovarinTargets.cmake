# Helpers that give every module and test the same flags.

set(TOVARIN_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-missing-field-initializers)

# tovarin_module(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A module is a library of TOVARIN_LIBRARY_TYPE (shared in development builds, so that the world is
# linked once per module rather than once per test program); its public headers live in
# <module>/include.
function(tovarin_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${TOVARIN_LIBRARY_TYPE} ${M_SOURCES})
  target_compile_options(${name} PRIVATE ${TOVARIN_WARNINGS})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# Added to the ENV of tests that start SDL's video back ends: SDL loads the window-system libraries
# itself and unloads them at SDL_Quit, so what those libraries keep for the process is reported as
# leaked from unknown modules, which no suppression can name (and unwinding in full is too slow for
# GL and Wayland). Those binaries run without leak checks; keep code of ours out of them.
set(TOVARIN_SDL_VIDEO_TEST_ENV)
if(TOVARIN_SANITIZE)
  set(TOVARIN_SDL_VIDEO_TEST_ENV ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:allocator_may_return_null=1:handle_sigill=1)
endif()

# tovarin_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TSAN] [SERIAL] [PER_TEST]
#              [SHARDS <n> [COSTS <table>]])
# A GoogleTest executable registered with CTest once it is linked (cmake/TestRuns.cmake): one run per
# test suite, or per test with PER_TEST (tests that each need a fresh process). SHARDS splits each
# suite of at least 4n tests into n runs, for suites long enough to end a pass alone: by the tests'
# costs in COSTS (a table that tools/shard_costs.py writes from a run's reports) for the suites it
# lists, so that the heavy tests spread out; else every n-th test. Each run reports its
# tests, skipped ones included, in a JSON file under <build>/test-results. TSAN marks concurrency
# tests that also run in the ThreadSanitizer build: there they carry the label "tsan" and are built
# by the aggregate target tovarin_tsan_tests.
if(NOT TARGET tovarin_tsan_tests)
  add_custom_target(tovarin_tsan_tests)
endif()
# Every test executable (and what its tests start), for builds that only test: the sanitizer passes.
if(NOT TARGET tovarin_tests)
  add_custom_target(tovarin_tests)
endif()
function(tovarin_test name)
  cmake_parse_arguments(T "TSAN;SERIAL;PER_TEST" "TIMEOUT;SHARDS;COSTS" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TOVARIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test support (tovarin/testing/...), e.g. the rule for tests that need a missing peer.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_dependencies(tovarin_tests ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(T_COSTS)
    get_filename_component(T_COSTS "${T_COSTS}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # The runs are written when the program is linked, so a new table links it again.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${T_COSTS})
  endif()
  # The environment goes through a launcher, since list-valued test properties do not survive
  # test discovery intact.
  if(T_ENV)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  # One label per test target (the first given), for the same reason.
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  list(GET T_LABELS 0 _label)
  if(T_TSAN AND TOVARIN_TSAN)
    set(_label tsan)
    add_dependencies(tovarin_tsan_tests ${name})
  endif()
  # Listed as part of the build, where it runs beside the other build steps. SERIAL: tests that
  # listen to what a real-time stream played run one at a time and carry the label "serial", so that
  # the test command can run them apart from the load of the others (another test's load is heard as
  # the stream running dry).
  set(_runs ${CMAKE_CURRENT_BINARY_DIR}/${name}_runs.cmake)
  get_property(_emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS ${_runs}
    COMMAND ${CMAKE_COMMAND} -D TEST_TARGET=${name} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}>
            -D "TEST_EXECUTOR=${_emulator}" -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TEST_TIMEOUT=${T_TIMEOUT} -D TEST_LABEL=${_label} -D TEST_SERIAL=${T_SERIAL}
            -D TEST_PER_TEST=${T_PER_TEST} -D TEST_SHARDS=${T_SHARDS}
            -D TEST_COSTS=${T_COSTS} -D RESULTS_DIR=${PROJECT_BINARY_DIR}/test-results
            -D CTEST_FILE=${_runs} -P ${PROJECT_SOURCE_DIR}/cmake/TestRuns.cmake
    VERBATIM)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake
    "if(EXISTS \"${_runs}\")\n  include(\"${_runs}\")\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
endfunction()

# tovarin_link_cycle(<target> <dep>...): <target> uses <dep>, which (directly or not) uses <target>
# back. Static libraries may depend on each other; shared ones may not, so there <target> compiles
# against <dep>'s headers, leaves <dep>'s symbols for the loader, and hands <dep> on to whatever
# links <target>.
function(tovarin_link_cycle target)
  foreach(dep IN LISTS ARGN)
    if(TOVARIN_SHARED_MODULES)
      target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${dep})
    else()
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
endfunction()
