/*
 * Works out which POP3 security a login uses and what the user is told when a protected sign-in
 * fails. StoredPopSecurity reads the account table, and EffectivePopSecurity takes the user's
 * choice or else falls back to AutoPopSecurity. Both end in LatestTenMail::ResolveSecurity, each
 * with its own fallback: plain for rows written before the choice existed, TLS for automatic.
 * RememberPopSecurity writes the value back after a successful sign-in.
 */
#include "app/PopSecurityChoice.h"

#include "storage/SqliteTable.h"

namespace norvane {

std::optional<Pop3Security> StoredPopSecurity(SqliteTable& accounts, const PopServerRules& rules,
                                              const std::string& account, const std::string& popServer)
{
    int stored = -1;
    // A failed read, or a stored number outside 0 to 2, counts as no choice and falls through to
    // resolution from the server.
    if (accounts.GetPopSecurity(account, stored) == 0 && stored >= 0 && stored <= 2)
        return static_cast<Pop3Security>(stored);
    if (popServer.empty())
        return std::nullopt;
    // Older versions spoke plain POP3 to every server.
    return LatestTenMail::ResolveSecurity(rules, account, popServer, std::nullopt, Pop3Security::kPlain);
}

std::optional<Pop3Security> AutoPopSecurity(const PopServerRules& rules, const std::string& account,
                                            const std::string& popServer)
{
    std::string ruleServer;
    // With no server typed, the account must lead to a rules host (result 0); otherwise automatic
    // has nothing to resolve against.
    if (popServer.empty() && LatestTenMail::PopServerForAccount(rules, account, ruleServer) != 0)
        return std::nullopt;
    return LatestTenMail::ResolveSecurity(rules, account, popServer, std::nullopt, Pop3Security::kTls);
}

std::optional<Pop3Security> EffectivePopSecurity(std::optional<Pop3Security> chosen, const PopServerRules& rules,
                                                 const std::string& account, const std::string& popServer)
{
    if (chosen)
        return chosen;
    return AutoPopSecurity(rules, account, popServer);
}

void RememberPopSecurity(SqliteTable& accounts, const std::string& account, Pop3Security security)
{
    // Stored as the enum's integer, which StoredPopSecurity reads back only within 0 to 2.
    accounts.SetPopSecurity(account, static_cast<int>(security));
}

std::string TlsFailureReminder(Pop3TlsError error)
{
    switch (error) {
    case Pop3TlsError::kNone:
        return std::string();
    case Pop3TlsError::kCertUnverified:
        return "  服务器证书无法验证，已停止登录。请确认您的pop收件服务器地址是否正确，或联系邮箱管理员。";
    case Pop3TlsError::kCertExpired:
        return "  服务器证书已过期或尚未生效，无法验证，已停止登录。请联系邮箱管理员。";
    case Pop3TlsError::kHostMismatch:
        return "  服务器证书与服务器地址不符，已停止登录。请确认您的pop收件服务器地址是否正确？";
    case Pop3TlsError::kNoStls:
        return "  服务器不支持加密连接(STARTTLS)，为保护密码已停止登录。请在高级设置中更换安全连接方式。";
    case Pop3TlsError::kHandshake:
        return "  无法与服务器建立加密连接，请确认pop收件服务器地址、端口和安全连接方式是否正确？";
    }
    return std::string();
}

}  // namespace norvane
