#pragma once
// Turns raw mails into MailSummary records (process-wide single instance).

#include "mail/MailSummary.h"

#include <cstddef>
#include <string>
#include <vector>

namespace norvane {

class MailParser {
public:
    static constexpr size_t kMaxPreview = 500;     // bytes of mailbody
    static constexpr size_t kMaxBodyText = 81919;  // bytes handed to the body rule

    static MailParser* GetInstance();

    // Fills m_cur from one NUL-terminated raw mail (msid and messageid are
    // set by the caller beforehand) and appends a copy to m_list. Returns 0;
    // a malformed mail yields empty fields, never an exception. Uses the
    // fixed temporary file "mailcontent.txt" in the data directory, so two
    // parses must not run at once.
    int Parse(const char* rawText);

    std::vector<MailSummary> m_list;
    MailSummary m_cur;

private:
    MailParser() = default;
};

// How the six HTML rules of the preview are carried out. Regex runs the
// Boost.Regex patterns as written; Linear is a single-pass equivalent that
// never backtracks; Auto uses the patterns unless the text holds an
// unclosed construct that would make them quadratic, or they give up.
enum class HtmlRulesEngine { Auto, Regex, Linear };

// Removes doctype, comments, scripts, styles and entities, and turns every
// remaining tag into one blank. Returns 0, or -1 when the Regex engine gave
// up (the text is then left unchanged).
int ApplyHtmlRules(std::string& text, HtmlRulesEngine engine = HtmlRulesEngine::Auto);

}  // namespace norvane
