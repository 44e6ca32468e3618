# POP3 client, the POP3 session with new-mail detection, and the check thread.
list(APPEND NORVANE_MAIL_SOURCES
  Pop3.cpp
  LatestTenMail.cpp
  CheckMailThread.cpp
)
find_package(Threads REQUIRED)
list(APPEND NORVANE_MAIL_LIBS Threads::Threads)
