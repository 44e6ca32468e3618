// One raw mail through the whole parse: mimetic, the header rules, the body
// rules and the preview.

#include "mail/MailParser.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    norvane::fuzz::UsePrivateDataDir();
    // The check hands over at most this much, ended by its first NUL.
    std::string text(reinterpret_cast<const char*>(data), std::min(size, norvane::MailParser::kMaxBodyText));
    text.resize(std::char_traits<char>::length(text.c_str()));

    norvane::fuzz::RunUnit([&] {
        norvane::MailParser parser;
        parser.Parse(text.c_str());
    });
    return 0;
}
