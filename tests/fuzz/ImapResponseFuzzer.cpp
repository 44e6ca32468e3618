// A server's byte stream through the IMAP response reader and the parsers
// of its responses.

#include "mail/ImapResponse.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxLiteral = 256;
constexpr size_t kMaxKept = 1024;

// The responses of the stream fed in pieces of `step` bytes; whether it broke.
bool Read(const uint8_t* data, size_t size, size_t step, std::vector<norvane::ImapResponse>& out)
{
    norvane::ImapResponseReader reader(kMaxLine, kMaxLiteral, kMaxKept);
    bool ok = true;
    for (size_t i = 0; i < size && ok; i += step) {
        const size_t n = size - i < step ? size - i : step;
        ok = reader.Feed(reinterpret_cast<const char*>(data) + i, n);
        norvane::ImapResponse r;
        while (reader.Next(r))
            out.push_back(std::move(r));
    }
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    norvane::fuzz::RunUnit([&] {
        std::vector<norvane::ImapResponse> whole;
        std::vector<norvane::ImapResponse> pieces;
        const bool wholeOk = Read(data, size, size ? size : 1, whole);
        const bool piecesOk = Read(data, size, 3, pieces);
        // Where the bytes were cut must not change what was read.
        if (wholeOk != piecesOk || whole.size() != pieces.size())
            __builtin_trap();
        for (size_t k = 0; k < whole.size(); ++k) {
            const norvane::ImapResponse& r = whole[k];
            if (r.text != pieces[k].text || r.tag != pieces[k].tag || r.literals.size() != pieces[k].literals.size())
                __builtin_trap();
            size_t kept = 0;
            for (const norvane::ImapLiteral& lit : r.literals) {
                if (lit.data.size() > kMaxLiteral || lit.data.size() > lit.size ||
                    lit.cut != (lit.data.size() < lit.size))
                    __builtin_trap();
                kept += lit.data.size();
            }
            if (kept > kMaxKept || r.text.size() > kMaxLine)
                __builtin_trap();
            // A part comes as a literal (bounded by kMaxLiteral) or as a
            // quoted string inside the line (bounded by kMaxLine).
            norvane::ImapFetch fetch;
            const size_t partBound = kMaxLiteral > kMaxLine ? kMaxLiteral : kMaxLine;
            if (norvane::ParseImapFetch(r, fetch) &&
                (fetch.header.data.size() > partBound || fetch.text.data.size() > partBound))
                __builtin_trap();
            std::vector<uint32_t> uids;
            (void)norvane::ParseImapSearch(r, uids);
            std::vector<std::string> caps;
            (void)norvane::ParseImapCapabilities(r, caps);
        }
    });
    return 0;
}
