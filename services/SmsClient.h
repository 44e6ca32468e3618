#pragma once
// Client of the operator's SMS gateway: send a message, answer the one-time
// verification code, read the monthly and daily quota. Every request is a
// GET with all parameters in the query; the answers are XML files.

#include "services/HttpClient.h"
#include "services/XmlAnswer.h"
#include "support/Settings.h"

#include <mutex>
#include <string>
#include <vector>


namespace norvane {

// Keys of the encrypted parameters: the three Triple DES keys (used in this
// order, never joined) and the text placed first in every message.
struct SmsKeys {
    std::string key1;
    std::string key2;
    std::string key3;
    std::string messageKey;
};
SmsKeys SmsKeysFromSettings(const Settings& settings);

// Gateway results of SmsSend.
inline constexpr int kSmsSent = 0;
inline constexpr int kSmsNeedsVerification = -1000600;
inline constexpr int kSmsQuotaExhausted = -1002000;

// The secret the gateway hands out with kSmsNeedsVerification, kept for the
// verification that follows. Written by the send worker, read by the
// verification dialog, possibly on different threads.
class SmsSecret {
public:
    std::string Get() const;
    void Set(const std::string& value);

private:
    mutable std::mutex m_mutex;
    std::string m_value;
};

// The process-wide secret of the last verification request.
extern SmsSecret smsSecretData;

struct SmsQuotaEntry {
    std::string accountType;  // "01" to "07"
    int quota = 0;
    int balance = 0;
};

// Local time as "YYYY-MM-DD hh:mm:ss mmm" (23 characters).
std::string SmsTimestamp();

// Triple DES (Base64) of the reversed bytes of user + "|" + timeStamp, where
// user is the account up to its first "@".
std::string MakeUserToken(const std::string& account, const std::string& timeStamp, const SmsKeys& keys);

// Triple DES (Base64) of key|receiver|timeStamp|text reversed character by
// character (a character outside the Basic Multilingual Plane stays whole).
std::string MakeSmsMessage(const std::string& text, const std::string& key, const std::string& receiver,
                           const std::string& timeStamp, const SmsKeys& keys);

// Sends text to receiver. Returns the gateway's result (kSmsSent,
// kSmsNeedsVerification, kSmsQuotaExhausted, another code) or -1 when there
// is no valid answer. serverText receives the gateway's message for a
// non-zero result; secretData the secret of a verification request.
int SmsSend(const std::string& account, const std::string& fileName, const ServiceEndpoints& endpoints,
            const SmsKeys& keys, const std::string& text, const std::string& receiver, std::string& serverText,
            SmsSecret& secretData);

// Answers the verification code. 0 when accepted; otherwise the gateway's
// code (errorText its message) or -1 without a valid answer. The answer file
// is always "check.xml".
int SmsVerifyCode(const std::string& verifyCode, const ServiceEndpoints& endpoints, const SmsKeys& keys,
                  const std::string& account, const std::string& secretData, std::string& errorText);

// Fetches the quota; the four outputs are 0 without an answer. Returns 1.
int SmsGetQuota(const std::string& account, const std::string& fileName, const ServiceEndpoints& endpoints,
                const SmsKeys& keys, int& monthSameNetwork, int& monthOtherNetwork, int& todayRemaining,
                int& todayQuota);

// The quota groups of the answer file ResponseFilePath(fileName, account).
std::vector<SmsQuotaEntry> ParseQuotaFile(const std::string& fileName, const std::string& account);

}  // namespace norvane
