# Header rules and the preview parser.
norvane_add_test(test_mail_headerdecode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeaderDecodeTest.cpp
  LIBS norvane_mail)
norvane_add_test(test_mail_parser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MailParserTest.cpp
  LIBS norvane_mail)
norvane_add_test(test_mail_mimemessage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MimeMessageTest.cpp
  LIBS norvane_mail)
norvane_add_test(test_mail_preview_golden
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreviewGoldenTest.cpp
  LIBS norvane_mail)
# Boost.Regex runs the rules as written, only as the reference here.
find_package(Boost REQUIRED COMPONENTS regex)
norvane_add_test(test_mail_htmlrules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HtmlRulesDiffTest.cpp
  LIBS norvane_mail Boost::regex)
