#pragma once
// The POP3 security of a login: what the advanced panel shows for a saved
// account, and what the user is told when a protected sign-in fails.

#include "mail/LatestTenMail.h"
#include "mail/Pop3Tls.h"

#include <optional>
#include <string>

namespace norvane {

class SqliteTable;

// The security remembered with `account`. A row written before the choice
// existed keeps what it used then: the rules' security for the rules' host,
// plain text for a server the user typed. None (automatic) for an account
// without a row or without a server.
std::optional<Pop3Security> StoredPopSecurity(SqliteTable& accounts, const PopServerRules& rules,
                                              const std::string& account, const std::string& popServer);

// What 自动 stands for: the rules' security for the rules' host (the server
// left empty, or typed as that host, with or without a port), SSL/TLS for
// any other typed server. None while no server can be told (nothing typed
// and an account without "@").
std::optional<Pop3Security> AutoPopSecurity(const PopServerRules& rules, const std::string& account,
                                            const std::string& popServer);

// What a sign-in asks for: the user's choice, else what 自动 stands for.
std::optional<Pop3Security> EffectivePopSecurity(std::optional<Pop3Security> chosen, const PopServerRules& rules,
                                                 const std::string& account, const std::string& popServer);

// Remembers the security a successful sign-in used.
void RememberPopSecurity(SqliteTable& accounts, const std::string& account, Pop3Security security);

// The reminder text (UTF-8 Chinese) for a failed protected sign-in, empty for
// kNone.
std::string TlsFailureReminder(Pop3TlsError error);

}  // namespace norvane
