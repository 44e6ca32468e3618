/*
 * Trims blanks, tabs, CRs and LFs from both ends of a text, and tells whether a host is a literal
 * address by trying inet_pton for IPv4, then IPv6.
 */
#include "support/TextUtil.h"

#include <arpa/inet.h>

namespace norvane {

std::string Trim(const std::string& text)
{
    const char* ws = " \t\r\n";
    size_t start = text.find_first_not_of(ws);
    // Empty or all-whitespace input returns an empty string.
    if (start == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(ws);
    return text.substr(start, end - start + 1);
}

bool IsAddressLiteral(const std::string& host)
{
    // Sixteen bytes fit either address family's result.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace norvane
