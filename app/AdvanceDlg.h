#pragma once
// The advanced panel under the login window: the POP3 server (host or
// host:port) and SMTP server the user may name, and how the POP3 connection
// is protected (安全连接). It docks to the login window's bottom edge; dragging
// either window moves both.

#include "mail/Pop3Tls.h"
#include "platform/WindowBase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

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

    // The security the user chose; none while it is automatic (the rules'
    // choice, or SSL/TLS for a typed server, shown but not chosen).
    std::optional<Pop3Security> Security() const;
    void SetSecurity(std::optional<Pop3Security> security);
    QComboBox* SecurityBox() const { return m_securityBox; }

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
    bool m_bSecurityChosen = false;
    int m_nBackgroundHeight = 0;
};

}  // namespace norvane
