#pragma once

#include <cstdint>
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
    std::string account;   // the watched account the mail belongs to (set by the session, not the parser)
    int64_t sentAt = 0;    // when it was sent: Unix seconds from the Date header; 0 when absent or unreadable
    int64_t arrivedAt = 0; // when this program first fetched it (Unix seconds; set by the session)
};

}  // namespace norvane
