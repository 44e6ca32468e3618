# Tests of the SMS gateway, version and statistics clients against in-process
# recording servers (tests/fixtures).
if(NOT TARGET PkgConfig::SODIUM)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()

norvane_add_test(test_services_sms
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmsClientTest.cpp
  LIBS norvane_services PkgConfig::HTTPLIB Threads::Threads
  TIMEOUT 120)
norvane_add_test(test_services_version
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VersionCheckTest.cpp
  LIBS norvane_services PkgConfig::HTTPLIB PkgConfig::SODIUM Threads::Threads
  TIMEOUT 120)
norvane_add_test(test_services_usage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsageReportTest.cpp
  LIBS norvane_services PkgConfig::HTTPLIB Threads::Threads
  TIMEOUT 120)
norvane_add_test(test_services_xml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlAnswerTest.cpp
  LIBS norvane_services
  TIMEOUT 120)
