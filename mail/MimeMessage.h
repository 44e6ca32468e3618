#pragma once
// mimetic's message parser fed from memory, and quoted-printable and Base64
// decoding that give mimetic's decoders' output byte for byte.

#include <mimetic/mimeentity.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norvane {

// One parsed mail: the entity tree mimetic builds from a stream of the same
// text, except that the body of a leaf entity stays in the raw text until
// Body asks for it. `raw` must outlive the object. May throw what mimetic
// throws.
//
// A mail of thousands of empty parts costs far more to build than to read:
// after kMaxParts parts with a body of their own (no multipart, no attached
// message) the rest of the text is left unparsed, as if the mail ended
// there.
class MimeMessage {
public:
    static constexpr size_t kMaxParts = 1000;

    explicit MimeMessage(std::string_view raw);
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    mimetic::MimeEntity& Root() { return m_root; }

    // The entity's body (undecoded), as mimetic would hold it.
    std::string_view Body(mimetic::MimeEntity& entity);

private:
    friend class RangeParser;

    mimetic::MimeEntity m_root;
    // Bodies not copied out of the raw text, each following what the
    // entity's own body string already holds.
    std::unordered_map<const mimetic::MimeEntity*, std::string_view> m_bodies;
};

// mimetic::QP::Decoder's output for `in`, into `out` (replaced).
void DecodeQuotedPrintable(std::string_view in, std::string& out);

// mimetic::Base64::Decoder's output for `in`, into `out` (replaced).
void DecodeBase64(std::string_view in, std::string& out);

}  // namespace norvane
