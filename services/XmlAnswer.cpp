#include "services/XmlAnswer.h"

#include "services/HttpClient.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

namespace norvane {

int AtoiText(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
        ++p;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int XmlNestingDepth(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    size_t i = 0;
    const size_t n = text.size();
    auto skipPast = [&](const char* terminator, size_t from) {
        size_t pos = text.find(terminator, from);
        return pos == std::string::npos ? n : pos + std::strlen(terminator);
    };
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast("-->", i + 4);
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast("]]>", i + 9);
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast("?>", i + 2);
        } else if (text.compare(i, 2, "<!") == 0) {
            i = skipPast(">", i + 2);
        } else if (text.compare(i, 2, "</") == 0) {
            if (depth > 0)
                --depth;
            i = skipPast(">", i + 2);
        } else {
            // A start tag: find its end outside quoted attribute values.
            size_t j = i + 1;
            char quote = 0;
            while (j < n) {
                char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                ++j;
            }
            bool selfClosing = j < n && j > i + 1 && text[j - 1] == '/';
            if (!selfClosing) {
                ++depth;
                deepest = std::max(deepest, depth);
            }
            i = j < n ? j + 1 : n;
        }
    }
    return deepest;
}

int LoadXmlAnswerFile(const std::string& path, TiXmlDocument& doc)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    std::string text;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxAnswerBytes)
            return -1;
    }
    if (text.empty() || XmlNestingDepth(text) > kMaxXmlAnswerDepth)
        return -1;
    doc.Clear();
    doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error() || !doc.RootElement())
        return -1;
    return 0;
}

}  // namespace norvane
