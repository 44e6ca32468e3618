# Run by ctest (through a program's TEST_INCLUDE_FILES entry, see
# norvane_add_test): registers the cases of one GoogleTest program, one
# test per case or per suite. The list is made by the program itself
# (--gtest_list_tests) and kept beside it until the program changes.
#
# Expects NORVANE_DISCOVER_PROGRAM, _NAME, _SPLIT (case or suite), _LIST
# (the file the registrations are written to), _ENV, _TIMEOUT, _LABELS.
cmake_policy(VERSION 3.25)

# A registration to write: the test, its command and its properties.
function(norvane_discovered out test_name filter)
  set(text "add_test([==[${test_name}]==] [==[${NORVANE_DISCOVER_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND text "set_tests_properties([==[${test_name}]==] PROPERTIES"
                     " ENVIRONMENT [==[${NORVANE_DISCOVER_ENV}]==] TIMEOUT ${NORVANE_DISCOVER_TIMEOUT}")
  if(NORVANE_DISCOVER_LABELS)
    string(APPEND text " LABELS [==[${NORVANE_DISCOVER_LABELS}]==]")
  endif()
  if(NORVANE_DISCOVER_SPLIT STREQUAL "case")
    # A case that skips itself shows as skipped, not passed. (Per suite, one
    # skipped case among passing ones must not hide the others.)
    string(APPEND text " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND text ")\n")
  set(${out} "${${out}}${text}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${NORVANE_DISCOVER_PROGRAM}")
  # Not built: one test that says so, rather than none at all.
  add_test("${NORVANE_DISCOVER_NAME}_NOT_BUILT" "${NORVANE_DISCOVER_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${NORVANE_DISCOVER_LIST}"
   OR "${NORVANE_DISCOVER_PROGRAM}" IS_NEWER_THAN "${NORVANE_DISCOVER_LIST}"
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
  execute_process(COMMAND "${NORVANE_DISCOVER_PROGRAM}" --gtest_list_tests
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
  # the program itself leaves them out.
  set(registrations "")
  set(suite "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      if(NORVANE_DISCOVER_SPLIT STREQUAL "suite" AND NOT suite MATCHES "^DISABLED_|/DISABLED_")
        norvane_discovered(registrations "${NORVANE_DISCOVER_NAME}.${suite}" "${suite}.*")
      endif()
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "" AND NORVANE_DISCOVER_SPLIT STREQUAL "case")
      set(test_case "${CMAKE_MATCH_1}")
      if(NOT test_case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_|/DISABLED_")
        norvane_discovered(registrations "${NORVANE_DISCOVER_NAME}.${suite}.${test_case}" "${suite}.${test_case}")
      endif()
    endif()
  endforeach()
  file(WRITE "${NORVANE_DISCOVER_LIST}" "${registrations}")
endif()
include("${NORVANE_DISCOVER_LIST}")
