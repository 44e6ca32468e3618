# Clients of the SMS gateway, the version service and the statistics service.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
list(APPEND NORVANE_SERVICES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SmsClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UsageReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlAnswer.cpp
)
# Debian's tinyxml.h defines TIXML_USE_STL itself, as its library was built.
list(APPEND NORVANE_SERVICES_LIBS PkgConfig::TINYXML PkgConfig::SODIUM)
