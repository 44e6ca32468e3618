# IMAP response reader (pure) and IMAP client against a real Dovecot.
norvane_add_test(test_mail_imapresponse
  SOURCES ImapResponseTest.cpp
  LIBS norvane_mail)
