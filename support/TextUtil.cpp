#include "support/TextUtil.h"

namespace norvane {

std::string Trim(const std::string& text)
{
    const char* ws = " \t\r\n";
    size_t start = text.find_first_not_of(ws);
    if (start == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(ws);
    return text.substr(start, end - start + 1);
}

}  // namespace norvane
