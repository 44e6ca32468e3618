#pragma once
// Display texts of the Subject, From and Date header fields.
//
// Thirteen exact spellings of GB and UTF-8 words are decoded as they always
// were (their Q keeps "_"); a word in any other charset iconv knows, or in
// another spelling of these, is decoded after RFC 2047. A word in a charset
// iconv does not know is shown raw. Results are UTF-8: GB text is converted
// from GB18030, other charsets through iconv, UTF-8 text is repaired where
// it is invalid. No function reports an error or throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace norvane {

// RFC 2047 over the whole value: each recognised encoded word is decoded
// (its text up to its first NUL), the blanks between two adjacent words
// are dropped, and plain text around them, unrecognised words included,
// stays as it stands. The value unchanged when no recognised word occurs.
std::string DecodeEncodedWord(const std::string& value);

// DecodeEncodedWord, then doubled apostrophes collapsed.
std::string DecodeSubject(const std::string& value);

struct MailFrom {
    std::string name;     // display name (frommailname)
    std::string address;  // bare address (frommail)
};

// Splits a From value into display name and address. A quoted name that
// holds encoded words is shown decoded without its quotes.
MailFrom ParseFrom(const std::string& value);

// The instant of an RFC 2822 date, in Unix seconds: weekday optional,
// seconds optional, two- and three-digit years as RFC 2822 reads them,
// comments and folding skipped, month and weekday names in any case. The
// zone is a numeric offset or one of UT, GMT, Z and the US zones EST..PDT
// (the military letters count as +0000). Computed from the text alone, not
// from the local zone. nullopt for a date without a known zone, an
// impossible date or time, or anything else.
std::optional<int64_t> ParseMailDate(const std::string& value);

// "MM/D hh:mm" in the user's local time from a date ParseMailDate reads;
// otherwise the writer's own text: "MM/D hh:mm" from an RFC 2822 date as
// written, "MM/DD h:mm" from "yyyy-m-d h:mm:ss", partial or empty parts for
// anything else.
std::string FormatMailDate(const std::string& value);

// Lenient Base64 of the first `length` bytes of `text`: CR and LF are skipped
// between groups, characters outside the alphabet count as zero, a short last
// group is completed with zeros.
std::string Base64DecodeBytes(const char* text, size_t length);
inline std::string Base64DecodeBytes(const std::string& text)
{
    return Base64DecodeBytes(text.data(), text.size());
}

// Q / quoted-printable bytes: "=XX" escapes, "=" CR LF soft breaks; an "="
// without a hex digit ends the text; underscores stay underscores.
std::string QDecodeBytes(const std::string& text);

// UTF-8 up to the first NUL, with every invalid sequence replaced by U+FFFD.
std::string Utf8ToAnsi(const std::string& bytes);

// GB18030 (and so GB2312 and GBK) up to the first NUL, converted to UTF-8;
// undecodable bytes become U+FFFD.
std::string GbToAnsi(const std::string& bytes);

// Every run of consecutive `c` reduced to one `c`.
std::string CollapseRuns(const std::string& text, char c);

}  // namespace norvane
