# Read by ctest (a TEST_INCLUDE_FILES entry written by tests/CMakeLists.txt) before it runs any
# test: registers one ctest test per GoogleTest suite of one test program, named
# <prefix>.<Suite> and running the program with --gtest_filter=<Suite>.*. A suite's cases share
# one process and so its SetUpTestSuite (a scratch database with the schema loaded, an
# application manager): one process per case rebuilt that for every case and cost most of the
# run's time.
#
# Set by the including file:
#   QM_SUITE_PROGRAM      the test program
#   QM_SUITE_PREFIX       the name prefix and label (the folder below tests/)
#   QM_SUITE_LIST_FILE    where the suite list is kept between runs
#   QM_SUITE_ENVIRONMENT  the ENVIRONMENT property of every test
#   QM_SUITE_LOCKS        entries "<regex>=<lock>[,<lock>...]": the RESOURCE_LOCKs of the suites
#                         whose name matches the whole regex
#   QM_SUITES_BY_CASE     regexes: a suite whose name matches one whole runs each case as a test
#                         of its own, <prefix>.<Suite>.<Case> (long cases that share nothing)
#   QM_SUITE_TIMEOUT      seconds the listing may take
#
# The list is read again whenever the program (or this file, or the including one) is newer than
# the kept list, so a program that fails to start shows as a failing test, not as a failed build
# or a lost test.

# ctest reads this file with the policies of no version; include() keeps this setting here.
cmake_policy(VERSION 3.25)

if(NOT EXISTS "${QM_SUITE_PROGRAM}")
  # Not built (a build of some targets only): a test that fails and says so.
  add_test("${QM_SUITE_PREFIX}.NOT_BUILT" "${QM_SUITE_PROGRAM}")
  set_tests_properties("${QM_SUITE_PREFIX}.NOT_BUILT" PROPERTIES LABELS "${QM_SUITE_PREFIX}")
  return()
endif()

if(EXISTS "${QM_SUITE_LIST_FILE}" AND NOT "${QM_SUITE_PROGRAM}" IS_NEWER_THAN
                                          "${QM_SUITE_LIST_FILE}"
   AND NOT "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${QM_SUITE_LIST_FILE}"
   AND NOT "${CMAKE_PARENT_LIST_FILE}" IS_NEWER_THAN "${QM_SUITE_LIST_FILE}")
  include("${QM_SUITE_LIST_FILE}")
  return()
endif()

execute_process(
  COMMAND "${QM_SUITE_PROGRAM}" --gtest_list_tests
  TIMEOUT ${QM_SUITE_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # Listing failed: one failing test that runs the listing again and shows its output. Nothing is
  # kept, so the next run tries again.
  message(WARNING "${QM_SUITE_PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
  add_test("${QM_SUITE_PREFIX}.LIST_TESTS" "${QM_SUITE_PROGRAM}" --gtest_list_tests)
  set_tests_properties("${QM_SUITE_PREFIX}.LIST_TESTS"
                       PROPERTIES LABELS "${QM_SUITE_PREFIX}" ENVIRONMENT "${QM_SUITE_ENVIRONMENT}")
  return()
endif()

# A suite is a line at the start of a line ending in "." (a typed suite adds "  # TypeParam = ...");
# its cases are indented below it (a parameterised case adds "  # GetParam() = ..."). Anything
# else (gtest_main's "Running main() from ...") is no suite. A disabled suite or case runs nothing.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    elseif(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
      set(cases_${count} "")
      math(EXPR count "${count} + 1")
    endif()
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( +#.*)?$")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      list(FIND suites "${suite}" index)
      list(APPEND cases_${index} "${case}")
    endif()
  endif()
endforeach()

# A suite is shown as skipped only when every case of it skipped and none failed: the output then
# ends with gtest's summary of no passed case and the list of skipped ones (and, perhaps, the
# count of disabled cases). A suite where some cases skip and the others pass has passed.
set(nl "\n")
set(skipped "\\[  PASSED  \\] 0 tests\\.${nl}\\[  SKIPPED \\] [0-9]+ tests?, listed below:${nl}")
string(APPEND skipped "(\\[  SKIPPED \\] [^${nl}]*${nl})*")
string(APPEND skipped "(${nl} *YOU HAVE [0-9]+ DISABLED TESTS?${nl}${nl}?)?$")

# add_test and its properties; `suite` names the suite for the locks.
set(script "")
function(add_one name filter suite)
  set(locks "")
  foreach(entry IN LISTS QM_SUITE_LOCKS)
    if(entry MATCHES "^([^=]+)=(.+)$")
      string(REPLACE "," ";" these "${CMAKE_MATCH_2}")
      if("${QM_SUITE_PREFIX}.${suite}" MATCHES "^(${CMAKE_MATCH_1})$")
        list(APPEND locks ${these})
      endif()
    endif()
  endforeach()
  string(APPEND script "add_test([==[${name}]==] [==[${QM_SUITE_PROGRAM}]==] "
                       "[==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES"
                       " LABELS [==[${QM_SUITE_PREFIX}]==]"
                       " ENVIRONMENT [==[${QM_SUITE_ENVIRONMENT}]==]"
                       " SKIP_REGULAR_EXPRESSION [==[${skipped}]==]")
  list(REMOVE_DUPLICATES locks)
  if(locks)
    string(APPEND script " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  string(APPEND script ")\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(index 0)
foreach(suite IN LISTS suites)
  set(by_case FALSE)
  foreach(pattern IN LISTS QM_SUITES_BY_CASE)
    if("${QM_SUITE_PREFIX}.${suite}" MATCHES "^(${pattern})$")
      set(by_case TRUE)
    endif()
  endforeach()
  if(by_case)
    foreach(case IN LISTS cases_${index})
      add_one("${QM_SUITE_PREFIX}.${suite}.${case}" "${suite}.${case}" "${suite}")
    endforeach()
  else()
    add_one("${QM_SUITE_PREFIX}.${suite}" "${suite}.*" "${suite}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${QM_SUITE_LIST_FILE}" "${script}")
include("${QM_SUITE_LIST_FILE}")
