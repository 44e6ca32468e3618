/*
 * Tests two URL escapers on fixed tables. FormUrlEncode keeps letters, digits, ':' and '-', turns
 * each of the six ASCII whitespace bytes into '+', and writes every other byte as '%' plus
 * lowercase hex. Utf8UrlEscape uses uppercase hex, also escapes ':' and '-', and replaces invalid
 * UTF-8 bytes with a fixed three-byte sequence before escaping.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/UrlEscape.h"

namespace norvane {
namespace {

TEST(UrlEscapeTest, FormUrlEncode) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"AZaz09:-", "AZaz09:-"},
        {"2013-11-27 10:05:01 123", "2013-11-27+10:05:01+123"},  // the gateway's time stamp form
        {"a/b", "a%2fb"},
        {"\xE9", "%e9"},
        {" \t\n\v\f\r", "++++++"},
        {"_.~+=&%", "%5f%2e%7e%2b%3d%26%25"},
        {"ab+/cd==", "ab%2b%2fcd%3d%3d"},  // a Base64 token
        {std::string("\0\x7f\xff", 3), "%00%7f%ff"},
    };
    // The NUL case is built with an explicit length of 3, because a C-string constructor would
    // stop at the first byte.
    for (const Case& c : cases) EXPECT_EQ(c.out, FormUrlEncode(c.in)) << c.in;
}

TEST(UrlEscapeTest, Utf8UrlEscape) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"Re: hello world", "Re%3A+hello+world"},
        {"a-b/c", "a%2Db%2Fc"},
        {"\xE4\xB8\xAD", "%E4%B8%AD"},            // a Chinese character
        {"\xE6\x97\xA0\xE4\xB8\xBB\xE9\xA2\x98", "%E6%97%A0%E4%B8%BB%E9%A2%98"},
        {"\xE9t\xE9", "%EF%BF%BDt%EF%BF%BD"},      // invalid bytes repaired before escaping
        {"\t\r\n", "+++"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, Utf8UrlEscape(c.in)) << c.in;
}

}  // namespace
}  // namespace norvane
