#pragma once
// Turns raw mails into MailSummary records. Each mail check owns its parser.

#include "mail/MailSummary.h"

#include <cstddef>
#include <string>
#include <vector>

namespace norvane {

class MailParser {
public:
    static constexpr size_t kMaxPreview = 500;     // bytes of mailbody
    static constexpr size_t kMaxBodyText = 81919;  // bytes handed to the body rule

    // Fills m_cur from one NUL-terminated raw mail (msid and messageid are
    // set by the caller beforehand) and appends a copy to m_list. Returns 0;
    // a malformed mail yields empty fields, never an exception. Parses from
    // memory and writes nothing; m_cur and m_list are not locked, so two
    // parses must not run at once. Text in any charset iconv knows comes out
    // as UTF-8.
    int Parse(const char* rawText);

    std::vector<MailSummary> m_list;
    MailSummary m_cur;
};

// The six HTML rules of the preview, in one pass each that never
// backtracks: removes doctype, comments, scripts, styles and entities, and
// turns every remaining tag into one blank. The matches are the leftmost,
// shortest ones of the patterns "(?is)<!DOCTYPE.*?>", "(?is)<!--.*?-->",
// "(?is)<script.*?>.*?</script>", "(?is)<style.*?>.*?</style>",
// "&.{2,5};|&#.{2,5};" and "(?is)<.*?>" replaced in that order. Returns 0.
int ApplyHtmlRules(std::string& text);

}  // namespace norvane
