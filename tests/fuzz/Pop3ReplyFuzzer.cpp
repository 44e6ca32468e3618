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
        if (const char* message = norvane::retr2msg(text)) {
            if (message < text || message > text + reply.size())
                __builtin_trap();  // the message is a piece of the reply
        }
    });
    return 0;
}
