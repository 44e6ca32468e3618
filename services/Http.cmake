# HTTP client, mail open API and news feed.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
list(APPEND NORVANE_SERVICES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HttpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewsClient.cpp
)
list(APPEND NORVANE_SERVICES_LIBS CURL::libcurl OpenSSL::SSL)
