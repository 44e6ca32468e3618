#pragma once
// The rules of the session that do not need a window: the account pattern,
// the mailbox kind, the tray texts, the phone-number completion of the
// account box and the texts of the SMS results. Texts are UTF-8.

#include "services/MailApi.h"

#include <string>
#include <vector>

namespace norvane {

// The ECMAScript pattern an account must match as a whole; group 1 is the
// user part, group 2 the mail domain.
inline constexpr const char* kAccountPattern = "([A-Za-z0-9._%+-]+)@([A-Za-z0-9._%+-]+\\.[A-Za-z0-9._%+-]+$)";
// Longer texts are refused without matching: no mail address is longer, and
// the library's matcher recurses once per character.
inline constexpr size_t kMaxAccountBytes = 254;

// True when `account` matches the pattern; user and domain (either may be
// null) receive groups 1 and 2.
bool MatchAccount(const std::string& account, std::string* user = nullptr, std::string* domain = nullptr);

// Mailbox kinds: MailboxKind of services/MailApi.h.

// 2 for the Orvik consumer domain, else 1 for the Kelvo domain, else 3 when
// the POP3 server used is the enterprise host, else 4. Exact comparisons.
int ClassifyMailbox(const std::string& account, const std::string& popServer, const std::string& kelvoDomain,
                    const std::string& orvikDomain, const std::string& enterpriseHost);

// Fixed texts of the tray.
inline constexpr const char* kSignedOutTip = "NorvanePC";
inline constexpr size_t kTrayAccountChars = 18;

// The tool tip: "NorvanePC" when signed out, else the three-line text with
// the account shortened to 18 characters and "...".
std::string TrayTipText(bool signedIn, const std::string& account, const std::string& version);
// Its account line: "账号:" and the shortened account.
std::string TrayAccountLine(const std::string& account);

// The line of the mails announced since the user last opened the mailbox
// ("" for none), and the line of the last check: its local time and whether
// the server answered ("" before the first check). Each ends with "\r\n".
std::string AnnouncedText(int announced);
std::string LastCheckText(const std::string& time, bool failed);

// The text of the log-out item of the tray menu: the account (its first 18
// bytes and "..." when longer) followed by "注销". A cut never splits a
// character.
std::string LogoutItemText(const std::string& account);

// The reminder text of a WM_SMSRESULT code; "" for a code outside the table.
std::string SmsResultText(int code);

// Account box: `text` read as a decimal number is one of the prefixes.
bool IsPhonePrefix(const std::string& text, const std::vector<std::string>& prefixes);
// Eleven decimal digits.
bool IsElevenDigits(const std::string& text);

// UTF-8 text cut to at most `maxBytes` bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// "%04d%02d%02d" and "%02d%02d%02d" of the local time now.
void LocalDateTimeStrings(std::string& date, std::string& time);

}  // namespace norvane
