# Tests of the cryptographic and encoding primitives and the JSON reader.
# OpenSSL serves as an independent reference for DES, TDEA and HMAC-SHA1.
find_package(OpenSSL REQUIRED)

norvane_add_test(test_support_crypto
  SOURCES
    DesTest.cpp
    HmacSha1Test.cpp
    Base64Test.cpp
    UrlEscapeTest.cpp
    EncodingTest.cpp
    TestHex.h
  LIBS norvane_support OpenSSL::Crypto
  ENV APPDATA=${CMAKE_CURRENT_BINARY_DIR}/appdata_crypto)

norvane_add_test(test_support_json
  SOURCES
    JsonReaderTest.cpp
    JsonRobustnessTest.cpp
  LIBS norvane_support
  ENV APPDATA=${CMAKE_CURRENT_BINARY_DIR}/appdata_json)
