# Preview parser of the mail folder.
norvane_add_bench(bench_mailparse SOURCES MailParseBench.cpp LIBS norvane_mail)
