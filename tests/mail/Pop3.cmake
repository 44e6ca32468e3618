# POP3 client, POP3 session and mail check, against tests/fixtures.
norvane_add_test(test_mail_pop3client
  SOURCES Pop3ClientTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures)
norvane_add_test(test_mail_latesttenmail
  SOURCES LatestTenMailTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures)
norvane_add_test(test_mail_latesttenmail_dovecot
  SOURCES LatestTenMailDovecotTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 600)
norvane_add_test(test_mail_checkmail_dovecot
  SOURCES CheckMailDovecotTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 600)
norvane_add_test(test_mail_pop3tls
  SOURCES Pop3TlsTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 600)
norvane_add_test(test_mail_pop3tls_store
  SOURCES Pop3TlsSystemStoreTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 300)
norvane_add_test(test_mail_pop3_servers_dovecot
  SOURCES Pop3ServersDovecotTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 600)
norvane_add_test(test_mail_pop3tls_context
  SOURCES Pop3TlsContextTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 300)
norvane_add_test(test_mail_pop3tls_bundle
  SOURCES Pop3TlsBundleTest.cpp
  LIBS norvane_mail norvane_pop3_fixtures
  TIMEOUT 300)
