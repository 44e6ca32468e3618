# IMAP client (on the TLS transport of the POP3 client) and its response
# reader.
list(APPEND NORVANE_MAIL_SOURCES
  ImapResponse.cpp
  Imap.cpp
)
