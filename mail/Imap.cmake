# IMAP client (on the TLS transport of the POP3 client), its response
# reader, and the watch of an account over it.
list(APPEND NORVANE_MAIL_SOURCES
  ImapResponse.cpp
  Imap.cpp
  ImapWatch.cpp
)
