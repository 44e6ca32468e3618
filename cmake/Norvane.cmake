# norvane_register_test(<name> COMMAND <cmd...> [GUI] [TIMEOUT s] [LABELS ...] [ENV k=v ...])
# Registers a command as a CTest test with the suite's environment: the
# sanitizer options and suppressions, the source and binary folders, and for
# GUI tests Qt's offscreen platform.
# Test folders whose suites link no Qt; their tests carry the label qt_free.
set(NORVANE_QT_FREE_FOLDERS support storage mail services)

function(norvane_register_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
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
    ${T_ENV})
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(folder IN_LIST NORVANE_QT_FREE_FOLDERS)
    list(APPEND T_LABELS qt_free)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# norvane_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [TIMEOUT s] [LABELS ...] [ENV k=v ...])
# One GoogleTest executable registered as one CTest test.
function(norvane_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  find_package(GTest REQUIRED)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(extra)
  if(T_GUI)
    list(APPEND extra GUI)
  endif()
  if(T_TIMEOUT)
    list(APPEND extra TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    list(APPEND extra LABELS ${T_LABELS})
  endif()
  if(T_ENV)
    list(APPEND extra ENV ${T_ENV})
  endif()
  norvane_register_test(${name} COMMAND ${name} ${extra})
endfunction()
