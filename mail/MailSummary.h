#pragma once

#include <string>

namespace norvane {

// One announced mail; texts are UTF-8 byte strings. Copied by value.
struct MailSummary {
    std::string frommail;
    std::string frommailname;
    std::string date;
    std::string subject;
    std::string mailbody;  // plain-text preview, at most 500 bytes
    int msid = 0;          // POP3 message number - 1
    std::string messageid; // UIDL unique id, may be empty
    std::string account;  // the watched account the mail belongs to
};

}  // namespace norvane
