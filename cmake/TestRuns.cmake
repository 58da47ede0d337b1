# Run after a GoogleTest program is linked: lists its tests and writes the CTest file that runs them,
# one process per test suite (per test with TEST_PER_TEST, for programs whose tests each need a
# process of their own). A program's start costs about as much as a small test, and more under the
# sanitizers, so a process per test spent a large share of each pass starting programs. Each run
# writes a JSON report of its tests under RESULTS_DIR, from which the test command counts them. With
# TEST_SHARDS n, a suite of at least 4n tests runs as n processes. A suite that the cost table
# TEST_COSTS knows is packed by cost (cmake/TestPacking.cmake), each process naming its tests in its
# filter; any other takes every n-th test (GoogleTest's own sharding).
#
# Inputs (-D): TEST_TARGET TEST_EXECUTABLE TEST_EXECUTOR TEST_WORKING_DIR TEST_TIMEOUT TEST_LABEL
#              TEST_SERIAL TEST_PER_TEST TEST_SHARDS TEST_COSTS RESULTS_DIR CTEST_FILE

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TestPacking.cmake)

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
      list(APPEND _tests_${_suite} "${_suite}.${_test}")
    else()
      list(APPEND _runs "${_suite}")
      set(_count_${_suite} 1)
      set(_tests_${_suite} "${_suite}.${_test}")
    endif()
  endif()
endforeach()

# The suites the cost table measured (a test of theirs that it lacks gets a typical cost).
set(_costed_suites "")
if(TEST_COSTS)
  tovarin_read_test_costs(_cost "${TEST_COSTS}")
  foreach(_known IN LISTS _cost_NAMES)
    string(REGEX REPLACE "\\.[^.]*$" "" _known_suite "${_known}")
    list(APPEND _costed_suites "${_known_suite}")
  endforeach()
  list(REMOVE_DUPLICATES _costed_suites)
endif()
# A filter this long goes into a flag file instead: a command line's argument may hold 128 KiB.
set(_filter_inline_limit 8000)
get_filename_component(_filter_dir "${CTEST_FILE}" DIRECTORY)
set(_filter_dir "${_filter_dir}/${TEST_TARGET}_filters")
file(REMOVE_RECURSE "${_filter_dir}")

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
  set(_packed OFF)
  if(_shards GREATER 1 AND NOT TEST_PER_TEST AND _run IN_LIST _costed_suites)
    set(_packed ON)
    set(_costs "")
    set(_unknown 0)
    foreach(_test IN LISTS _tests_${_run})
      if(DEFINED _cost_${_test})
        list(APPEND _costs ${_cost_${_test}})
      else()
        list(APPEND _costs "-")
        math(EXPR _unknown "${_unknown} + 1")
      endif()
    endforeach()
    if(_unknown GREATER 0)
      message(NOTICE "${TEST_TARGET}: ${_unknown} tests of ${_run} are not in ${TEST_COSTS}; they count as typical "
        "ones until tools/shard_costs.py takes them in from a run's reports")
    endif()
    tovarin_pack_tests(_pack PROCESSES ${_shards} TESTS ${_tests_${_run}} COSTS ${_costs})
    set(_shards ${_pack_COUNT})
  endif()
  # A process may take as long as its tests were each allowed, and no less than an even share of the
  # suite's allowance: a process packed by cost holds either a few heavy tests or many light ones.
  # Up to twenty minutes.
  math(EXPR _share "(${_count_${_run}} + ${_shards} - 1) / ${_shards}")
  foreach(_shard RANGE 1 ${_shards})
    set(_env "")
    set(_cost_property "")
    set(_shard_name "${_name}")
    set(_shard_file "${_file}")
    set(_shard_filter "--gtest_filter=${_filter}")
    set(_tests_here ${_share})
    if(_shards GREATER 1)
      set(_shard_name "${_name}:${_shard}of${_shards}")
      set(_shard_file "${_file}.${_shard}of${_shards}")
      if(_packed)
        list(JOIN _pack_${_shard}_TESTS ":" _list)
        list(LENGTH _pack_${_shard}_TESTS _tests_here)
        set(_shard_filter "--gtest_filter=${_list}")
        string(LENGTH "${_shard_filter}" _length)
        if(_length GREATER _filter_inline_limit)
          file(WRITE "${_filter_dir}/${_shard_file}.flags" "${_shard_filter}\n")
          set(_shard_filter "--gtest_flagfile=${_filter_dir}/${_shard_file}.flags")
        endif()
        # Predicted seconds, so that CTest starts the longest first until it has timed them itself.
        math(EXPR _whole "${_pack_${_shard}_COST} / 1000")
        math(EXPR _tenths "${_pack_${_shard}_COST} % 1000 / 100")
        set(_cost_property " COST ${_whole}.${_tenths}")
        string(APPEND _content "# ${_shard_name}: ${_tests_here} tests, ${_whole}.${_tenths} s predicted\n")
      else()
        math(EXPR _index "${_shard} - 1")
        set(_env " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_index}]==]")
      endif()
    endif()
    if(_tests_here LESS _share)
      set(_tests_here ${_share})
    endif()
    math(EXPR _timeout "${TEST_TIMEOUT} * ${_tests_here}")
    if(_timeout GREATER 1200)
      set(_timeout 1200)
    endif()
    if(_timeout LESS TEST_TIMEOUT)
      set(_timeout ${TEST_TIMEOUT})
    endif()
    string(APPEND _content
      "add_test([==[${_shard_name}]==]${_command} [==[${TEST_EXECUTABLE}]==] [==[${_shard_filter}]==] "
      "[==[--gtest_output=json:${RESULTS_DIR}/${TEST_TARGET}/${_shard_file}.json]==])\n"
      "set_tests_properties([==[${_shard_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
      "TIMEOUT ${_timeout} LABELS [==[${_labels}]==] RUN_SERIAL ${TEST_SERIAL}${_cost_property}${_env})\n")
  endforeach()
endforeach()

file(WRITE "${CTEST_FILE}.new" "${_content}")
file(RENAME "${CTEST_FILE}.new" "${CTEST_FILE}")
