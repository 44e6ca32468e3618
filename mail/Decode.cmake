# Header decoding and the preview text: mimetic parses the mail.
find_library(NORVANE_MIMETIC_LIBRARY mimetic REQUIRED)
find_path(NORVANE_MIMETIC_INCLUDE mimetic/mimetic.h REQUIRED)
list(APPEND NORVANE_MAIL_SOURCES
  HeaderDecode.cpp
  MailParser.cpp
  MimeMessage.cpp
)
list(APPEND NORVANE_MAIL_LIBS ${NORVANE_MIMETIC_LIBRARY})
