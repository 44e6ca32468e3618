# POP3 client, POP3 session and mail check. The Dovecot and scripted-server
# fixtures form a library that later suites (main window, demo) link too.
find_package(Threads REQUIRED)
if(NOT TARGET norvane_pop3_fixtures)
  add_library(norvane_pop3_fixtures STATIC
    ${CMAKE_SOURCE_DIR}/tests/fixtures/DovecotServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/fixtures/ScriptedLineServer.cpp)
  target_include_directories(norvane_pop3_fixtures PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(norvane_pop3_fixtures PUBLIC Threads::Threads)
endif()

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
