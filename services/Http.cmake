# HTTP client, mail open API and news feed.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
list(APPEND NORVANE_SERVICES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CurlLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewsClient.cpp
)
# libcurl is loaded at run time (services/CurlLibrary): its headers only.
add_library(norvane_curl_headers INTERFACE)
target_include_directories(norvane_curl_headers INTERFACE ${CURL_INCLUDE_DIRS})
list(APPEND NORVANE_SERVICES_LIBS norvane_curl_headers OpenSSL::SSL ${CMAKE_DL_LIBS})
