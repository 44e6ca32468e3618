# Cryptographic and encoding primitives and the JSON reader.
list(APPEND NORVANE_SUPPORT_SOURCES
  Base64.cpp
  Des.cpp
  Encoding.cpp
  HmacSha1.cpp
  JsonReader.cpp
  TripleDes.cpp
  UrlEscape.cpp
)
