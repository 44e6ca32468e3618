# Skinned controls, PNG routines and the corner-popup base.
list(APPEND NORVANE_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PngUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransparentBitmapButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopBaseDlg.cpp
)
