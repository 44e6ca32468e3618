# norvane_register_test(<name> COMMAND <cmd...> [GUI] [TIMEOUT s] [LABELS ...] [ENV k=v ...])
# Registers a command as a CTest test with the suite's environment: the
# sanitizer options and suppressions, the source and binary folders, and for
# GUI tests Qt's offscreen platform.
# Test folders whose suites link no Qt; their tests carry the label qt_free.
set(NORVANE_QT_FREE_FOLDERS support storage mail services)

# The environment, time-out and labels every test of the suite runs with;
# sets <prefix>_ENV, <prefix>_TIMEOUT and <prefix>_LABELS in the caller.
function(norvane_test_properties prefix gui timeout labels extra_env)
  set(env
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
    "NORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "NORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}"
    # Never the user's session bus (keyring, notifications): a test that
    # needs one starts its own and points this at it.
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/norvane-test-bus"
    ${extra_env})
  if(gui)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT timeout)
    set(timeout 300)
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(folder IN_LIST NORVANE_QT_FREE_FOLDERS)
    list(APPEND labels qt_free)
  endif()
  set(${prefix}_ENV "${env}" PARENT_SCOPE)
  set(${prefix}_TIMEOUT ${timeout} PARENT_SCOPE)
  set(${prefix}_LABELS "${labels}" PARENT_SCOPE)
endfunction()

function(norvane_register_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  norvane_test_properties(P "${T_GUI}" "${T_TIMEOUT}" "${T_LABELS}" "${T_ENV}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${P_ENV}" TIMEOUT ${P_TIMEOUT})
  if(P_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${P_LABELS}")
  endif()
endfunction()

# How the cases of a GoogleTest executable become CTest tests:
#   suite    one test per suite, "<program>.<Suite>", that runs the suite's
#            cases in one process, and one test per case,
#            "<program>.<Suite>.<Case>", that shows that run's result of its
#            case (or runs its case alone when the suite's test is left out)
#   case     one test per case, as above, each its own process
#   program  one test per program, "<program>", as the suite once was
# A process costs: under the sanitizers a Qt program takes about 0.25 s of
# CPU to start and end (the libraries, fonts, the leak check), a Qt-free one
# about 0.1 s, and a suite may start a private bus or a Dovecot server once
# for all its cases; a case's test that only reads its result costs a few
# milliseconds. So every program runs per suite, each case still a test
# that names it, and ctest -j spreads the suites. NORVANE_TEST_SPLIT chooses
# another way (e.g. program, to compare the wall time with the old
# registration).
set(NORVANE_TEST_SPLIT "" CACHE STRING "suite, case or program: how the test programs' cases become tests; empty: suite")

# norvane_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [TIMEOUT s] [LABELS ...] [ENV k=v ...]
#                  [FILTER gtest-filter])
# norvane_add_test(<name> PROGRAM <test target> [FILTER gtest-filter] [GUI] [TIMEOUT s] [LABELS ...] [ENV k=v ...])
# One GoogleTest executable; its cases are registered with CTest when ctest
# starts (the program lists them with --gtest_list_tests then, so nothing
# runs at build time, which a sanitizer build would make slow), each with
# the suite's environment, time-out and labels (see NorvaneDiscoverTests).
# FILTER registers only the cases it selects. PROGRAM registers the cases
# of a program built by another norvane_add_test once more, under <name>:
# the same cases in another environment (a bus without a keyring, say).
function(norvane_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT;PROGRAM;FILTER" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
  else()
    set(program ${name})
    add_executable(${name} ${T_SOURCES})
    find_package(GTest REQUIRED)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()

  norvane_test_properties(P "${T_GUI}" "${T_TIMEOUT}" "${T_LABELS}" "${T_ENV}")
  set(split ${NORVANE_TEST_SPLIT})
  if(NOT split)
    set(split suite)
  endif()
  if(NOT split MATCHES "^(case|suite|program)$")
    message(FATAL_ERROR "NORVANE_TEST_SPLIT is '${split}': suite, case or program")
  endif()
  if(split STREQUAL "program")
    if(T_FILTER)
      add_test(NAME ${name} COMMAND ${program} --gtest_filter=${T_FILTER})
    else()
      add_test(NAME ${name} COMMAND ${program})
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${P_ENV}" TIMEOUT ${P_TIMEOUT})
    if(P_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${P_LABELS}")
    endif()
    return()
  endif()

  # Read by ctest: lists the cases when the program is newer than the list.
  # Bracket arguments keep paths and values as they are.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_discover.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(NORVANE_DISCOVER_PROGRAM [==[$<TARGET_FILE:${program}>]==])
set(NORVANE_DISCOVER_NAME [==[${name}]==])
set(NORVANE_DISCOVER_FILTER [==[${T_FILTER}]==])
set(NORVANE_DISCOVER_SPLIT ${split})
set(NORVANE_DISCOVER_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_${split}.cmake]==])
set(NORVANE_DISCOVER_SELF [==[${include_file}]==])
set(NORVANE_DISCOVER_RUNNER [==[${CMAKE_SOURCE_DIR}/cmake/NorvaneRunTest.sh]==])
set(NORVANE_DISCOVER_RUNS [==[${CMAKE_BINARY_DIR}/test-runs]==])
set(NORVANE_DISCOVER_ENV [==[${P_ENV}]==])
set(NORVANE_DISCOVER_TIMEOUT ${P_TIMEOUT})
set(NORVANE_DISCOVER_LABELS [==[${P_LABELS}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/NorvaneDiscoverTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
