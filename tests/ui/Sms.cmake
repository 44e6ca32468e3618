# The SMS windows, driven headlessly against an in-process gateway and a
# recording owner window.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

norvane_add_test(test_ui_sms
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteMessageDlgTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyDlgTest.cpp
  LIBS norvane_ui Qt6::Test PkgConfig::HTTPLIB Threads::Threads
  GUI
  TIMEOUT 300)

# Keyboard and screen readers: the popups and the SMS windows.
norvane_add_test(test_ui_accessibility
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccessibilityTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AccessibilityAudit.h
  LIBS norvane_ui Qt6::Test PkgConfig::HTTPLIB Threads::Threads
  GUI
  TIMEOUT 300)
