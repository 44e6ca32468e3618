# IMAP response reader (pure) and IMAP client against a real Dovecot.
norvane_add_test(test_mail_imapresponse
  SOURCES ImapResponseTest.cpp
  LIBS norvane_mail)
norvane_add_test(test_mail_imap_dovecot
  SOURCES ImapDovecotTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 600)
norvane_add_test(test_mail_imap_scripted
  SOURCES ImapScriptedTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures)
