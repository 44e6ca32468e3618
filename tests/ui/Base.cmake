# Skinned controls, PNG routines and the corner-popup base, on the offscreen
# platform with the skin of the source tree.
find_package(Qt6 REQUIRED COMPONENTS Test)
norvane_add_test(test_ui_base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PngUtilTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TransparentBitmapButtonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PopBaseDlgTest.cpp
  LIBS norvane_ui Qt6::Test
  GUI
  ENV NORVANE_RES_DIR=${CMAKE_SOURCE_DIR}/res)
