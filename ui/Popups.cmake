# The corner popups on the popup base: new mail, news, reminder, upgrade,
# their shared text controls and the shortening of the texts they show.
list(APPEND NORVANE_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MailFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewsFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopupControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopNewMailDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewsDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopRemindDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CupgradeDlg.cpp
)
list(APPEND NORVANE_UI_LIBS norvane_storage norvane_services)
