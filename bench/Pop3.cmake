# POP3 sign-in plus check against a local Dovecot, plain text against TLS
# (the test fixtures start the server and make the certificates).
if(TARGET norvane_pop3_fixtures)
  norvane_add_bench(bench_pop3 SOURCES Pop3Bench.cpp LIBS norvane_mail norvane_pop3_fixtures)
endif()
