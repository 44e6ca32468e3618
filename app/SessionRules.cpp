/*
 * Small pure helpers for the session's texts and checks. They split and classify account names,
 * cut or count UTF-8 text by character, build tray-tip, menu and SMS texts, check phone numbers,
 * and format the local date and time. They keep no state, apart from the regex compiled on first
 * use.
 */
#include "app/SessionRules.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace norvane {

bool MatchAccount(const std::string& account, std::string* user, std::string* domain)
{
    // Empty or over-long input is refused before the regex runs.
    if (account.empty() || account.size() > kMaxAccountBytes)
        return false;
    try {
        // Compiled once. If construction throws, the catch returns false and construction is tried
        // again on the next call.
        static const std::regex pattern(kAccountPattern, std::regex::ECMAScript);
        std::smatch m;
        if (!std::regex_match(account, m, pattern))
            return false;
        if (user)
            *user = m[1].str();
        if (domain)
            *domain = m[2].str();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int ClassifyMailbox(const std::string& account, const std::string& popServer, const std::string& kelvoDomain,
                    const std::string& orvikDomain, const std::string& enterpriseHost)
{
    std::string domain;
    // On a failed match the domain stays empty, and the account can then only be classified by its
    // POP server.
    MatchAccount(account, nullptr, &domain);
    // An unset domain setting must not match every account without a domain.
    if (!domain.empty() && domain == orvikDomain)
        return kKindOrvik;
    if (!domain.empty() && domain == kelvoDomain)
        return kKindKelvo;
    if (!popServer.empty() && popServer == enterpriseHost)
        return kKindOrvikEnterprise;
    return kKindOther;
}

namespace {

// Number of UTF-8 characters (lead bytes) of `text`.
size_t CharCount(const std::string& text)
{
    size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx). For example, "a邮" is 4 bytes
    // but 2 characters.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The first `chars` characters of `text`.
std::string FirstChars(const std::string& text, size_t chars)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts just before the lead byte of character chars+1. For example, FirstChars("a邮b",
            // 2) stops at 'b' and returns "a邮".
            if (n == chars)
                return text.substr(0, i);
            ++n;
        }
    }
    return text;
}

}  // namespace

std::string CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // `text[end]` exists because the text is longer than maxBytes. Backing up over continuation
    // bytes drops a partly cut character: "a邮" with maxBytes 2 gives "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string TrayAccountLine(const std::string& account)
{
    std::string shown = account;
    // The limit is counted in characters here.
    if (CharCount(account) > kTrayAccountChars)
        shown = FirstChars(account, kTrayAccountChars) + "...";
    return "账号:" + shown + "\r\n";
}

std::string TrayTipText(bool signedIn, const std::string& account, const std::string& version)
{
    if (!signedIn)
        return kSignedOutTip;
    return "NorvanePC客户端\r\n" + TrayAccountLine(account) + "当前版本: " + version + "\r\n";
}

std::string AnnouncedText(int announced)
{
    // Zero or a negative count gives no line.
    if (announced <= 0)
        return {};
    return "新到邮件: " + std::to_string(announced) + " 封\r\n";
}

std::string LastCheckText(const std::string& time, bool failed)
{
    // An empty time means no check has ended yet, so there is no line.
    if (time.empty())
        return {};
    return "上次检查: " + time + (failed ? " 无法连接服务器" : " 成功") + "\r\n";
}

std::string LogoutItemText(const std::string& account)
{
    std::string shown = account;
    // Here the limit is compared with the byte length, and CutUtf8 keeps the cut on a character
    // boundary.
    if (account.size() > kTrayAccountChars)
        shown = CutUtf8(account, kTrayAccountChars) + "...";
    return shown + "注销";
}

std::string SmsResultText(int code)
{
    switch (code) {
    case 4012: return "收信人号码错误，请重新输入！";
    case 4013: return "短信内容为空，不能发送空的信息！";
    case 4014: return "发送失败！";
    case 4015: return "发送成功！";
    case 4019: return "初次使用，稍后您将收到短信验证码！";
    case 4020: return "验证失败,请重试！";
    case 4021: return "您的额度不够，发送失败！";
    // Any other code gives an empty text.
    default: return "";
    }
}

namespace {

// C atoi: leading blanks, a sign, digits up to the first other byte.
long long LeadingNumber(const std::string& text)
{
    size_t i = 0;
    // Only spaces and tabs are skipped.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace

bool IsPhonePrefix(const std::string& text, const std::vector<std::string>& prefixes)
{
    const long long value = LeadingNumber(text);
    for (const std::string& p : prefixes)
        if (!p.empty() && LeadingNumber(p) == value)
            return true;
    return false;
}

bool IsElevenDigits(const std::string& text)
{
    if (text.size() != 11)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void LocalDateTimeStrings(std::string& date, std::string& time)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Uses the reentrant localtime_r rather than the shared buffer of localtime.
    localtime_r(&now, &tm);
    char buf[40];
    // Produces YYYYMMDD, and below HHMMSS; 9:05:03 becomes "090503".
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    date = buf;
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    time = buf;
}

}  // namespace norvane
