# IMAP rows of scripts/bench: delivery to announcement over IDLE beside a bare
# IDLE client (imap/bare_idle.py), an IMAP check against the same mails over
# POP3, and the storing of an IMAP account for the idle figures.
if(TARGET norvane_pop3_fixtures AND TARGET norvane_session)
  add_executable(norvane-bench-imap imap/ImapBench.cpp)
  target_link_libraries(norvane-bench-imap PRIVATE norvane_session norvane_pop3_fixtures)
endif()
