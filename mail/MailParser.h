#pragma once
// Turns raw mails into MailSummary records (process-wide single instance).

#include "mail/MailSummary.h"

#include <vector>

namespace norvane {

class MailParser {
public:
    static MailParser* GetInstance();

    // Fills m_cur from one NUL-terminated raw mail (msid and messageid are
    // set by the caller beforehand) and appends a copy to m_list. Returns 0.
    int Parse(const char* rawText);

    std::vector<MailSummary> m_list;
    MailSummary m_cur;

private:
    MailParser() = default;
};

}  // namespace norvane
