# Side-by-side comparison with GMime, RapidJSON, OpenSSL, curl and mpop
# (scripts/bench). Built only where those bench-only packages are installed.
find_package(PkgConfig)
find_package(OpenSSL)
find_path(NORVANE_RAPIDJSON_INCLUDE rapidjson/document.h)
if(PkgConfig_FOUND)
  pkg_check_modules(NORVANE_GMIME IMPORTED_TARGET gmime-3.0)
endif()
if(NORVANE_GMIME_FOUND AND OpenSSL_FOUND AND NORVANE_RAPIDJSON_INCLUDE AND TARGET norvane_pop3_fixtures)
  add_executable(norvane-bench-compare compare/Compare.cpp)
  target_include_directories(norvane-bench-compare PRIVATE ${NORVANE_RAPIDJSON_INCLUDE})
  target_link_libraries(norvane-bench-compare PRIVATE norvane_mail norvane_pop3_fixtures PkgConfig::NORVANE_GMIME
                        OpenSSL::Crypto)
endif()
if(TARGET norvane-bench-compare)
  add_executable(norvane-bench-fetch compare/Fetch.cpp)
  target_link_libraries(norvane-bench-fetch PRIVATE norvane_mail)
  add_dependencies(norvane-bench-compare norvane-bench-fetch)
endif()
