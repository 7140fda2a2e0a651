# Run after a test program is built (see TestSuites.cmake): writes the ctest
# entries of its suites to CTEST_FILE.
cmake_minimum_required(VERSION 3.25)

# Tests a part of a suite holds at most. A part takes what starting the
# program and the suite's fixture costs once; more parts keep both cores
# busy to the end and a hung test's loss small.
set(PART_SIZE 8)

execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# "Suite." on a line of its own, then its tests indented; comments follow '#'.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(count ${count_${suite}})
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR parts "(${count} + ${PART_SIZE} - 1) / ${PART_SIZE}")
  math(EXPR last "${parts} - 1")
  foreach(part RANGE ${last})
    if(parts EQUAL 1)
      set(name "${suite}")
      set(environment "")
    else()
      math(EXPR shown "${part} + 1")
      set(name "${suite}/${shown}")
      # gtest deals a filtered list out to the shards in turn.
      set(environment "GTEST_TOTAL_SHARDS=${parts};GTEST_SHARD_INDEX=${part}")
    endif()
    string(APPEND script "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]")
    set(properties "${PROPERTIES}")
    set(env "${environment}")
    # ENVIRONMENT given by the caller and the shard's own go together.
    list(FIND properties ENVIRONMENT at)
    if(NOT at EQUAL -1)
      math(EXPR value_at "${at} + 1")
      list(GET properties ${value_at} given)
      list(REMOVE_AT properties ${value_at})
      list(REMOVE_AT properties ${at})
      list(APPEND env "${given}")
    endif()
    if(env)
      string(APPEND script " ENVIRONMENT [==[${env}]==]")
    endif()
    while(properties)
      list(POP_FRONT properties key value)
      string(APPEND script " ${key} [==[${value}]==]")
    endwhile()
    string(APPEND script ")\n")
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
