# Tests of the HTTP client, the mail open API and the news feed, against
# in-process servers (tests/fixtures).
find_package(OpenSSL REQUIRED)

norvane_add_test(test_services_http
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpClientTest.cpp
  LIBS norvane_services PkgConfig::HTTPLIB Threads::Threads
  TIMEOUT 180)
norvane_add_test(test_services_mailapi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MailApiTest.cpp
  LIBS norvane_services PkgConfig::HTTPLIB OpenSSL::Crypto Threads::Threads
  TIMEOUT 180)
norvane_add_test(test_services_news
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NewsClientTest.cpp
  LIBS norvane_services PkgConfig::HTTPLIB Threads::Threads
  TIMEOUT 180)
norvane_add_test(test_services_https
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpsTest.cpp
  LIBS norvane_services norvane_pop3_fixtures PkgConfig::HTTPLIB Threads::Threads
  TIMEOUT 180)
