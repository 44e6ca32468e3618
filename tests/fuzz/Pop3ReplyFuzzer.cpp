// One server reply through the POP3 reply readers.

#include "mail/LatestTenMail.h"
#include "mail/Pop3.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Replies reach the readers as NUL-terminated texts.
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const char* text = reply.c_str();
    norvane::fuzz::RunUnit([&] {
        (void)norvane::stat2num(text);
        (void)norvane::LatestTenMail::IsErrReply(text);
        const std::vector<std::string> ids = norvane::uidl2array(text);
        if (ids.empty() || std::stoul(ids[0]) + 1 != ids.size())
            __builtin_trap();  // element 0 names the last element
        // A range of the ids (past the end too) is that slice of the array.
        const int last = static_cast<int>(ids.size()) + 1;
        const int first = last > 12 ? last - 12 : 1;
        const std::vector<std::string> range = norvane::uidl2range(text, first, last);
        for (int n = first; n <= last; ++n) {
            const std::string& whole = static_cast<size_t>(n) < ids.size() ? ids[static_cast<size_t>(n)] : "";
            if (range[static_cast<size_t>(n - first)] != whole)
                __builtin_trap();
        }
        if (const char* message = norvane::retr2msg(text)) {
            if (message < text || message > text + reply.size())
                __builtin_trap();  // the message is a piece of the reply
        }
    });
    return 0;
}
