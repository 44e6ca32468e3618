# The SMS windows: the compose window and the verification-code dialog.
list(APPEND NORVANE_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WriteMessageDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VerifyDlg.cpp
)
list(APPEND NORVANE_UI_LIBS norvane_services)
