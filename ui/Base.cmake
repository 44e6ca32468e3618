# Skinned controls, PNG routines and the corner-popup base.
list(APPEND NORVANE_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PngUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JpegImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransparentBitmapButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopBaseDlg.cpp
)
# libjpeg's header only: the library is opened at run time for each picture.
find_package(JPEG REQUIRED)
list(APPEND NORVANE_UI_PRIVATE_INCLUDES ${JPEG_INCLUDE_DIRS})
list(APPEND NORVANE_UI_LIBS ${CMAKE_DL_LIBS})
