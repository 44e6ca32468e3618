#pragma once
// Small text helpers shared by the support, mail and service modules.

#include <string>

namespace norvane {

// The text without leading and trailing blanks, tabs, CRs and LFs.
std::string Trim(const std::string& text);

// Whether a host name is a literal IPv4 or IPv6 address (without brackets).
bool IsAddressLiteral(const std::string& host);

}  // namespace norvane
