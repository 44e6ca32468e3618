# System information for the usage report.
list(APPEND NORVANE_SUPPORT_SOURCES
  SystemInfo.cpp
)
