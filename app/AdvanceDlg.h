#pragma once
// The advanced panel under the login window: the POP3 and SMTP servers the
// user may name. It docks to the login window's bottom edge; dragging
// either window moves both.

#include "platform/WindowBase.h"

#include <QLabel>
#include <QLineEdit>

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

    // Sets both edits to the empty text.
    void ClearFields();
    void SetFields(const std::string& popServer, const std::string& smtpServer);
    std::string PopServer() const;   // UTF-8, as typed
    std::string SmtpServer() const;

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
};

}  // namespace norvane
