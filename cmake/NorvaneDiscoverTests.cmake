# Run by ctest (through a program's TEST_INCLUDE_FILES entry, see
# norvane_add_test): registers the cases of one GoogleTest program. The list
# is made by the program itself (--gtest_list_tests) and kept beside it until
# the program or its registration changes.
#
#   case   one test per case, "<program>.<Suite>.<Case>", which runs its case
#   suite  one test per suite, "<program>.<Suite>", which runs the suite's
#          cases in one process, and one test per case that shows that
#          run's result of its case; it runs after the suite's test
#          (DEPENDS) and runs its case alone when this ctest run left the
#          suite's test out (ctest -R 'Suite.Case$')
# NorvaneRunTest.sh runs both kinds; a case that skips itself exits 77 and
# shows as skipped.
#
# Expects NORVANE_DISCOVER_PROGRAM, _NAME, _FILTER (a --gtest_filter, or
# empty for every case), _SPLIT (case or suite), _LIST (the file the
# registrations are written to), _SELF (the file that set these), _RUNNER
# (NorvaneRunTest.sh), _RUNS (the folder the suites' runs are kept in),
# _ENV, _TIMEOUT, _LABELS.
cmake_policy(VERSION 3.25)

# A registration to write: the test, its command and its properties.
function(norvane_discovered out test_name)
  cmake_parse_arguments(D "" "" "COMMAND;PROPERTIES" ${ARGN})
  set(text "add_test([==[${test_name}]==]")
  foreach(arg IN ITEMS sh "${NORVANE_DISCOVER_RUNNER}" LISTS D_COMMAND)
    string(APPEND text " [==[${arg}]==]")
  endforeach()
  string(APPEND text ")\n")
  string(APPEND text "set_tests_properties([==[${test_name}]==] PROPERTIES"
                     " ENVIRONMENT [==[${NORVANE_DISCOVER_ENV}]==] TIMEOUT ${NORVANE_DISCOVER_TIMEOUT}")
  if(NORVANE_DISCOVER_LABELS)
    string(APPEND text " LABELS [==[${NORVANE_DISCOVER_LABELS}]==]")
  endif()
  list(JOIN D_PROPERTIES " " properties)
  string(APPEND text " ${properties})\n")
  set(${out} "${${out}}${text}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${NORVANE_DISCOVER_PROGRAM}")
  # Not built: one test that says so, rather than none at all.
  add_test("${NORVANE_DISCOVER_NAME}_NOT_BUILT" "${NORVANE_DISCOVER_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${NORVANE_DISCOVER_LIST}"
   OR "${NORVANE_DISCOVER_PROGRAM}" IS_NEWER_THAN "${NORVANE_DISCOVER_LIST}"
   OR "${NORVANE_DISCOVER_SELF}" IS_NEWER_THAN "${NORVANE_DISCOVER_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${NORVANE_DISCOVER_LIST}")
  # The program lists with the tests' environment (put back afterwards: the
  # tests run from ctest's own). Listing runs no case; the sanitizers' leak
  # report at exit is of no use here.
  set(saved "")
  foreach(pair IN LISTS NORVANE_DISCOVER_ENV ITEMS "ASAN_OPTIONS=detect_leaks=0")
    if(pair MATCHES "^([^=]+)=(.*)$")
      set(var "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      if(DEFINED ENV{${var}})
        list(APPEND saved "${var}=$ENV{${var}}")
      else()
        list(APPEND saved "${var}")
      endif()
      set(ENV{${var}} "${value}")
    endif()
  endforeach()
  set(filter "")
  if(NORVANE_DISCOVER_FILTER)
    set(filter "--gtest_filter=${NORVANE_DISCOVER_FILTER}")
  endif()
  execute_process(COMMAND "${NORVANE_DISCOVER_PROGRAM}" --gtest_list_tests ${filter}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  list(REVERSE saved)
  foreach(pair IN LISTS saved)
    if(pair MATCHES "^([^=]+)=(.*)$")
      set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    else()
      unset(ENV{${pair}})
    endif()
  endforeach()
  if(NOT result EQUAL 0)
    message(WARNING "${NORVANE_DISCOVER_PROGRAM} --gtest_list_tests failed (${result}):\n${errors}")
    add_test("${NORVANE_DISCOVER_NAME}_NOT_LISTED" "${NORVANE_DISCOVER_PROGRAM}" --gtest_list_tests)
    return()
  endif()

  # "Suite." at the line start, then "  Case" lines; parameterised names
  # carry "  # GetParam() = ..." after them. Disabled ones are left out, as
  # the program itself leaves them out. A suite's test runs "Suite.*", or
  # under a filter the very cases it let through.
  set(registrations "")
  set(suite "")
  set(suite_cases "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  list(APPEND lines "<end>")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if((line MATCHES "^([^ ].*)\\.$" OR line STREQUAL "<end>") AND NORVANE_DISCOVER_SPLIT STREQUAL "suite"
       AND NOT suite STREQUAL "" AND suite_cases)
      set(suite_filter "${suite}.*")
      if(NORVANE_DISCOVER_FILTER)
        list(JOIN suite_cases ":" suite_filter)
      endif()
      norvane_discovered(registrations "${NORVANE_DISCOVER_NAME}.${suite}"
        COMMAND suite "${run}" "${suite_filter}" "${NORVANE_DISCOVER_PROGRAM}")
    endif()
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      set(suite_cases "")
      # The folder the suite's run is kept in ("/" of parameterised names
      # is no folder).
      string(REPLACE "/" "@" run "${suite}")
      set(run "${NORVANE_DISCOVER_RUNS}/${NORVANE_DISCOVER_NAME}.${run}")
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        set(suite "")
      endif()
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(test_case "${CMAKE_MATCH_1}")
      if(test_case MATCHES "^DISABLED_")
        continue()
      endif()
      list(APPEND suite_cases "${suite}.${test_case}")
      # The file its result is kept in, in its suite's folder.
      string(REPLACE "/" "@" key "${test_case}")
      if(NORVANE_DISCOVER_SPLIT STREQUAL "suite")
        norvane_discovered(registrations "${NORVANE_DISCOVER_NAME}.${suite}.${test_case}"
          COMMAND case "${run}" "${suite}.${test_case}" "${key}" "${NORVANE_DISCOVER_PROGRAM}"
          PROPERTIES SKIP_RETURN_CODE 77 DEPENDS "[==[${NORVANE_DISCOVER_NAME}.${suite}]==]")
      else()
        norvane_discovered(registrations "${NORVANE_DISCOVER_NAME}.${suite}.${test_case}"
          COMMAND case - "${suite}.${test_case}" - "${NORVANE_DISCOVER_PROGRAM}"
          PROPERTIES SKIP_RETURN_CODE 77)
      endif()
    endif()
  endforeach()
  file(WRITE "${NORVANE_DISCOVER_LIST}" "${registrations}")
endif()
include("${NORVANE_DISCOVER_LIST}")
