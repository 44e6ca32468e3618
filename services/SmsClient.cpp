/*
 * Talks to the SMS gateway with GET requests whose query carries a Triple DES token built from the
 * user and a timestamp. Sending, verification and the quota each write the gateway's answer to a
 * file and then read it back as XML. Every request goes through GatewayGet, and a zero return from
 * it means no request was made. A send that returns kSmsNeedsVerification stores the gateway's
 * secret in an SmsSecret, and that secret is later given to SmsVerifyCode. Quota answers are
 * flattened into SmsQuotaEntry values and then summed into four counters by account type.
 */
#include "services/SmsClient.h"

#include "support/Encoding.h"
#include "support/TripleDes.h"
#include "support/UrlEscape.h"

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace norvane {

SmsSecret smsSecretData;

std::string SmsSecret::Get() const
{
    // Get returns a copy made under the mutex, so a caller never reads the string while Set is
    // replacing it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
}

void SmsSecret::Set(const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_value = value;
}

SmsKeys SmsKeysFromSettings(const Settings& settings)
{
    return SmsKeys{settings.smsKey1, settings.smsKey2, settings.smsKey3, settings.smsMessageKey};
}

namespace {

const char* const kSendPath = "/KelvoCustomerSmsGW/sendSms";
const char* const kVerifyPath = "/KelvoCustomerSmsGW/verifyCodeActive";
const char* const kQuotaPath = "/KelvoCustomerSmsGW/getQuota";
const char* const kCheckFile = "check.xml";

std::string ElementText(const TiXmlElement* element)
{
    if (!element)
        return {};
    const char* text = element->GetText();
    return text ? text : "";
}

// Valid UTF-8 reversed by code points: a character, whatever its length,
// keeps its bytes in order.
std::string ReverseCharacters(const std::string& utf8)
{
    // The walk goes back from the end. "aé" is the bytes 61 C3 A9: the first step backs over A9 to
    // the lead byte C3 and appends C3 A9, and the second appends 61, giving "éa".
    std::string out;
    out.reserve(utf8.size());
    size_t end = utf8.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            --start;
        out.append(utf8, start, end - start);
        end = start;
    }
    return out;
}

// One GET to the gateway; the answer lands in responsePath.
int GatewayGet(const ServiceEndpoints& endpoints, const std::string& target, const std::string& responsePath)
{
    std::string answer;
    // HttpRequestToFile's result is passed on unchanged; every caller treats zero as failure.
    return HttpRequestToFile(answer, endpoints.smsHost, endpoints.smsPort, target, "GET", nullptr, 0, responsePath,
                             endpoints.smsHeaders, endpoints.smsScheme);
}

// Balances come from the server; a sum of huge ones must not overflow.
int SaturatingAdd(int a, int b)
{
    // Both values are widened to long long before they are added, so INT_MAX plus 1 clamps to
    // INT_MAX instead of wrapping.
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) + b, INT_MIN, INT_MAX));
}

}  // namespace

std::string SmsTimestamp()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // This is the milliseconds within the current second: a count of 1700000000123 gives 123,
    // printed as "123".
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[128];  // room for any int the formatter could be given
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

std::string MakeUserToken(const std::string& account, const std::string& timeStamp, const SmsKeys& keys)
{
    // Without an "@", find returns npos and the whole account is used; "bob@host" gives "bob".
    std::string user = account.substr(0, account.find('@'));
    std::string plain = AnsiToUtf8(user + "|" + timeStamp);
    // This reverses bytes, whereas MakeSmsMessage reverses whole characters.
    std::reverse(plain.begin(), plain.end());
    return TripleDesEncryptBase64(plain, keys.key1, keys.key2, keys.key3);
}

std::string MakeSmsMessage(const std::string& text, const std::string& key, const std::string& receiver,
                           const std::string& timeStamp, const SmsKeys& keys)
{
    // The message key comes first, then the receiver, the timestamp and the text. The whole joined
    // string is reversed before it is encrypted.
    std::string joined = key + "|" + receiver + "|" + timeStamp + "|" + text;
    std::string reversed = ReverseCharacters(AnsiToUtf8(joined));
    return TripleDesEncryptBase64(reversed, keys.key1, keys.key2, keys.key3);
}

int SmsSend(const std::string& account, const std::string& fileName, const ServiceEndpoints& endpoints,
            const SmsKeys& keys, const std::string& text, const std::string& receiver, std::string& serverText,
            SmsSecret& secretData)
{
    std::string ts = SmsTimestamp();
    // The same timestamp goes into the token, the message and the timeStamp parameter, so all
    // three agree.
    std::string target = std::string(kSendPath) + "?userToken=" + FormUrlEncode(MakeUserToken(account, ts, keys)) +
                         "&imessage=" + FormUrlEncode(MakeSmsMessage(text, keys.messageKey, receiver, ts, keys)) +
                         "&timeStamp=" + FormUrlEncode(ts);
    std::string path = ResponseFilePath(fileName, account);
    if (GatewayGet(endpoints, target, path) == 0)
        return -1;

    TiXmlDocument doc;
    if (LoadXmlAnswerFile(path, doc) != 0)
        return -1;
    // The result must be the root's first child and must be named "result". The gateway's message
    // is the next element, and for a verification request the secret is the element after that.
    TiXmlNode* first = doc.RootElement()->FirstChild();
    TiXmlElement* result = first ? first->ToElement() : nullptr;
    // An empty or non-numeric result is no answer, not "sent".
    if (!result || std::strcmp(result->Value(), "result") != 0 || !HasNumber(result->GetText()))
        return -1;
    int code = AtoiText(result->GetText());
    if (code != 0) {
        TiXmlElement* message = result->NextSiblingElement();
        serverText = ElementText(message);
        // Only this code stores a secret; any other code leaves secretData as it was.
        if (code == kSmsNeedsVerification)
            secretData.Set(ElementText(message ? message->NextSiblingElement() : nullptr));
    }
    return code;
}

int SmsVerifyCode(const std::string& verifyCode, const ServiceEndpoints& endpoints, const SmsKeys& keys,
                  const std::string& account, const std::string& secretData, std::string& errorText)
{
    std::string ts = SmsTimestamp();
    // The code is typed by the user and the secret comes from the gateway:
    // escaped, neither can add parameters or break the request line.
    std::string target = std::string(kVerifyPath) + "?userToken=" + FormUrlEncode(MakeUserToken(account, ts, keys)) +
                         "&timeStamp=" + FormUrlEncode(ts) + "&verifyCode=" + FormUrlEncode(verifyCode) +
                         "&secretData=" + FormUrlEncode(secretData);
    std::string path = ResponseFilePath(kCheckFile, account);
    if (GatewayGet(endpoints, target, path) == 0)
        return -1;

    TiXmlDocument doc;
    if (LoadXmlAnswerFile(path, doc) != 0)
        return -1;
    // An empty or non-numeric result is no answer, not "code accepted".
    TiXmlElement* result = doc.RootElement()->FirstChildElement();
    if (!result || !HasNumber(result->GetText()))
        return -1;
    int code = AtoiText(result->GetText());
    if (code != 0)
        errorText = ElementText(result->NextSiblingElement());
    return code;
}

std::vector<SmsQuotaEntry> ParseQuotaFile(const std::string& fileName, const std::string& account)
{
    std::vector<SmsQuotaEntry> entries;
    TiXmlDocument doc;
    if (LoadXmlAnswerFile(ResponseFilePath(fileName, account), doc) != 0)
        return entries;
    // The current values carry over from group to group; a balance closes
    // an entry.
    SmsQuotaEntry current;
    // Elements directly under the root are groups, and only their children are read. For example,
    // a group with accountType "03", quota 100 and balance 40 yields that entry. A following group
    // holding only a balance of 10 yields a second entry that again has "03" and quota 100.
    for (TiXmlNode* group = doc.RootElement()->FirstChild(); group; group = group->NextSibling()) {
        for (TiXmlNode* node = group->FirstChild(); node; node = node->NextSibling()) {
            TiXmlElement* element = node->ToElement();
            if (!element)
                continue;
            if (std::strcmp(element->Value(), "accountType") == 0) {
                current.accountType = ElementText(element);
            } else if (std::strcmp(element->Value(), "quota") == 0) {
                current.quota = AtoiText(element->GetText());
            } else if (std::strcmp(element->Value(), "balance") == 0) {
                current.balance = AtoiText(element->GetText());
                entries.push_back(current);
            }
        }
    }
    return entries;
}

int SmsGetQuota(const std::string& account, const std::string& fileName, const ServiceEndpoints& endpoints,
                const SmsKeys& keys, int& monthSameNetwork, int& monthOtherNetwork, int& todayRemaining,
                int& todayQuota)
{
    std::string ts = SmsTimestamp();
    std::string target = std::string(kQuotaPath) + "?userToken=" + FormUrlEncode(MakeUserToken(account, ts, keys)) +
                         "&timeStamp=" + FormUrlEncode(ts);
    std::string path = ResponseFilePath(fileName, account);
    bool sent = GatewayGet(endpoints, target, path) != 0;

    // The outputs are zeroed whatever the outcome, so a failed request leaves all four at 0 while
    // the function still returns 1.
    monthSameNetwork = 0;
    monthOtherNetwork = 0;
    todayRemaining = 0;
    todayQuota = 0;
    if (!sent)
        return 1;
    // Later entries can overwrite earlier ones. "04" with balance 5 followed by "01" with 20 gives
    // monthSameNetwork 20, while "01" followed by "04" gives 25.
    for (const SmsQuotaEntry& e : ParseQuotaFile(fileName, account)) {
        const std::string& t = e.accountType;
        if (t == "01") {
            monthSameNetwork = e.balance;
        } else if (t == "02") {
            monthOtherNetwork = e.balance;
        } else if (t == "03") {
            todayRemaining = e.balance;
            todayQuota = e.quota;
        } else if (t == "04" || t == "06") {
            monthSameNetwork = SaturatingAdd(monthSameNetwork, e.balance);
        } else if (t == "05" || t == "07") {
            monthOtherNetwork = SaturatingAdd(monthOtherNetwork, e.balance);
        }
    }
    return 1;
}

}  // namespace norvane
