#pragma once
// Small text helpers shared by the support and service modules.

#include <string>

namespace norvane {

// The text without leading and trailing blanks, tabs, CRs and LFs.
std::string Trim(const std::string& text);

}  // namespace norvane
