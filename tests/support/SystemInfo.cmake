norvane_add_test(test_support_systeminfo
  SOURCES SystemInfoTest.cpp
  LIBS norvane_support)
