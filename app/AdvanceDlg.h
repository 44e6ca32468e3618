#pragma once
// The advanced panel under the login window: the POP3 server (host or
// host:port) and SMTP server the user may name, how the connection is
// protected (安全连接), and whether mail is read over POP3 or IMAP (收信协议;
// the server box then names the IMAP server). It docks to the login window's bottom edge; dragging
// either window moves both.

#include "mail/Pop3Tls.h"
#include "platform/WindowBase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

namespace norvane {

class AdvanceDlg : public WindowBase {
    Q_OBJECT

public:
    static constexpr int kPopLabelId = 1015;
    static constexpr int kPopEditId = 1013;
    static constexpr int kSmtpLabelId = 1016;
    static constexpr int kSmtpEditId = 1014;
    static constexpr char kBackgroundImage[] = "res\\advance_bg.png";
    static constexpr char kInputImage[] = "res\\login_input.png";

    // `login` receives WM_ADVANCEMOVING while the panel is dragged.
    explicit AdvanceDlg(WindowBase* login);

    // Sets both edits to the empty text and the security to automatic.
    void ClearFields();
    void SetFields(const std::string& popServer, const std::string& smtpServer);
    std::string PopServer() const;   // UTF-8, as typed
    std::string SmtpServer() const;

    // The security the user chose; none while 自动 is selected.
    std::optional<Pop3Security> Security() const;
    void SetSecurity(std::optional<Pop3Security> security);
    // What a sign-in uses: the choice, else what 自动 stands for (none while
    // that cannot be told).
    std::optional<Pop3Security> EffectiveSecurity() const;
    // Tells what 自动 stands for with the POP3 server as typed; the first
    // row of the box then names it, e.g. "自动 (SSL/TLS)".
    using AutoSecurity = std::function<std::optional<Pop3Security>(const std::string& popServer)>;
    void SetAutoSecurity(AutoSecurity resolve);
    // Names 自动's meaning again (the account changed).
    void RefreshAutoSecurity();
    QComboBox* SecurityBox() const { return m_securityBox; }

    // 收信协议: how the account's mail is read (POP3 unless chosen).
    static constexpr int kProtocolPop3 = 0;
    static constexpr int kProtocolImap = 1;
    int Protocol() const;
    void SetProtocol(int protocol);
    QComboBox* ProtocolBox() const { return m_protocolBox; }

    QLineEdit* PopEdit() const { return m_popEdit; }
    QLineEdit* SmtpEdit() const { return m_smtpEdit; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void OnLButtonDown(const QPoint& pos) override;
    void OnMoving(QRect& proposed, const QPoint& cursor) override;

private:
    WindowHandle m_login;
    QLabel* m_popLabel = nullptr;
    QLineEdit* m_popEdit = nullptr;
    QLabel* m_smtpLabel = nullptr;
    QLineEdit* m_smtpEdit = nullptr;
    QLabel* m_securityLabel = nullptr;
    QComboBox* m_securityBox = nullptr;
    QLabel* m_protocolLabel = nullptr;
    QComboBox* m_protocolBox = nullptr;
    AutoSecurity m_autoSecurity;
};

}  // namespace norvane
