# The corner popups, driven headlessly on the offscreen platform with the
# skin of the source tree.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(Threads REQUIRED)

norvane_add_test(test_ui_popup_format
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PopNewMailFormatTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NewsFormatTest.cpp
  LIBS norvane_ui)

norvane_add_test(test_ui_popups
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PopupTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/PopNewMailDlgTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NewsDlgTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RemindDlgTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UpgradeDlgTest.cpp
  LIBS norvane_ui Qt6::Test Threads::Threads
  GUI
  TIMEOUT 180
  ENV NORVANE_RES_DIR=${CMAKE_SOURCE_DIR}/res)
set_target_properties(test_ui_popups PROPERTIES AUTOMOC ON)
