# POP3 client (plain or TLS transport), the POP3 session with new-mail
# detection, and the check thread.
list(APPEND NORVANE_MAIL_SOURCES
  Pop3.cpp
  Pop3Tls.cpp
  LatestTenMail.cpp
  CheckMailThread.cpp
)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
list(APPEND NORVANE_MAIL_LIBS Threads::Threads OpenSSL::SSL)
