# Run after a GoogleTest program is linked: lists its tests and writes the CTest file that runs them,
# one process per test suite (per test with TEST_PER_TEST, for programs whose tests each need a
# process of their own). A program's start costs about as much as a small test, and more under the
# sanitizers, so a process per test spent a large share of each pass starting programs. Each run
# writes a JSON report of its tests under RESULTS_DIR, from which the test command counts them. With
# TEST_SHARDS n, a suite of at least 4n tests runs as n processes, each taking every n-th test
# (GoogleTest's own sharding).
#
# Inputs (-D): TEST_TARGET TEST_EXECUTABLE TEST_EXECUTOR TEST_WORKING_DIR TEST_TIMEOUT TEST_LABEL
#              TEST_SERIAL TEST_PER_TEST TEST_SHARDS RESULTS_DIR CTEST_FILE

execute_process(
  COMMAND ${TEST_EXECUTOR} ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT 60
  OUTPUT_VARIABLE _listing
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${_status}):\n${_listing}${_errors}")
endif()

# A listing line is "Suite." or "  Test", either perhaps followed by "  # <parameter>"; the parameters
# are dropped first, as they may hold any character.
string(REGEX REPLACE "  # [^\n]*" "" _listing "${_listing}")
string(REGEX REPLACE "[][;]" "_" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")

set(_runs "")
set(_suite "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ ]+)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^  ([^ ]+)$" AND NOT _suite STREQUAL "")
    set(_test "${CMAKE_MATCH_1}")
    # Disabled tests do not run; suites of them are started by their own tests as child processes.
    if(_suite MATCHES "^DISABLED_" OR _test MATCHES "^DISABLED_")
      continue()
    endif()
    if(TEST_PER_TEST)
      list(APPEND _runs "${_suite}.${_test}")
      set(_count_${_suite}.${_test} 1)
    elseif(DEFINED _count_${_suite})
      math(EXPR _count_${_suite} "${_count_${_suite}} + 1")
    else()
      list(APPEND _runs "${_suite}")
      set(_count_${_suite} 1)
    endif()
  endif()
endforeach()

set(_labels "${TEST_LABEL}")
if(TEST_SERIAL)
  list(APPEND _labels serial)
endif()
set(_command "")
foreach(_word IN LISTS TEST_EXECUTOR)
  string(APPEND _command " [==[${_word}]==]")
endforeach()
set(_content "")
foreach(_run IN LISTS _runs)
  if(TEST_PER_TEST)
    set(_name "${_run}")
    set(_filter "${_run}")
  else()
    set(_name "${TEST_TARGET}:${_run}")
    set(_filter "${_run}.*")
  endif()
  string(REPLACE "/" "_" _file "${_run}")
  set(_shards 1)
  math(EXPR _enough "${TEST_SHARDS} * 4")
  if(_count_${_run} GREATER_EQUAL _enough)
    set(_shards ${TEST_SHARDS})
  endif()
  # A run may take as long as its tests were each allowed, up to twenty minutes.
  math(EXPR _timeout "${TEST_TIMEOUT} * ((${_count_${_run}} + ${_shards} - 1) / ${_shards})")
  if(_timeout GREATER 1200)
    set(_timeout 1200)
  endif()
  if(_timeout LESS TEST_TIMEOUT)
    set(_timeout ${TEST_TIMEOUT})
  endif()
  foreach(_shard RANGE 1 ${_shards})
    set(_env "")
    set(_shard_name "${_name}")
    set(_shard_file "${_file}")
    if(_shards GREATER 1)
      math(EXPR _index "${_shard} - 1")
      set(_env " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_index}]==]")
      set(_shard_name "${_name}:${_shard}of${_shards}")
      set(_shard_file "${_file}.${_shard}of${_shards}")
    endif()
    string(APPEND _content
      "add_test([==[${_shard_name}]==]${_command} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_filter}]==] "
      "[==[--gtest_output=json:${RESULTS_DIR}/${TEST_TARGET}/${_shard_file}.json]==])\n"
      "set_tests_properties([==[${_shard_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
      "TIMEOUT ${_timeout} LABELS [==[${_labels}]==] RUN_SERIAL ${TEST_SERIAL}${_env})\n")
  endforeach()
endforeach()

file(WRITE "${CTEST_FILE}.new" "${_content}")
file(RENAME "${CTEST_FILE}.new" "${CTEST_FILE}")
