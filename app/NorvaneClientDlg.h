#pragma once
// The login window of NorvaneClient: account and password boxes, the two
// check boxes, the register and advanced links and the login button on the
// skinned background, with the advanced panel docked under it. It hands a
// login to the session controller and shows the session's sign-in: its
// logging-in state, and a failure's reason in the status line under the
// buttons. It hides once the account's first check has reported, and comes
// back when the last account logs out. While accounts run it signs in one
// more (添加账户); the sign-ins of the others are not shown here.

#include "app/AppMessages.h"
#include "app/SessionPresenter.h"
#include "mail/LatestTenMail.h"
#include "platform/WindowBase.h"
#include "support/Settings.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;

namespace norvane {

class AdvanceDlg;
class CTransparentBitmapButton;
class SessionController;

class CNorvaneClientDlg : public WindowBase, public SessionPresenter {
    Q_OBJECT

public:
    static constexpr char kTitle[] = "Norvane";
    // The title while it signs in one more account.
    static constexpr char kAddAccountTitle[] = "Norvane - 添加账户";
    static constexpr int kMaxAccountsShown = 8;

    CNorvaneClientDlg(const Settings& settings, SessionController& session, QWidget* parent = nullptr);
    ~CNorvaneClientDlg() override;

    // Creates the panel and the controls and fills the accounts. Call once,
    // before the session starts (its auto-login shows here).
    bool OnInitDialog();
    // Centred on the screen, in front.
    void ShowLoginWindow();
    // 添加账户: empty boxes to sign in one more account while the others
    // run (closing the window then gives up only that).
    void ShowAddAccount();
    bool IsAddingAccount() const { return m_bAddMode; }

    // The commands of the window (login, links, panel, list, minimise);
    // everything else goes to the session.
    void OnCommand(int id);
    void OnManualLogin();

    void ShowLoginControls(int show, int showStatus);
    void FillAccountCombo();
    void OnAccountSelChange();
    void OnAccountEditChange(const QString& text);
    void OnSavePwdClicked();
    void OnAutoLoginClicked();
    void OnAdvanceToggle();

    // ---- state, read by tests
    int IsAdvanceShown() const { return m_bAdvanceShown; }
    int SavePwdFlag() const { return m_bSavePwd; }
    int AutoLoginFlag() const { return m_bAutoLogin; }
    QMenu* RegisterMenu() const { return m_registerMenu; }
    QComboBox* AccountBox() const { return m_comboAccount; }
    QLineEdit* PasswordBox() const { return m_editPassword; }
    QCheckBox* SavePwdBox() const { return m_chkSavePwd; }
    QCheckBox* AutoLoginBox() const { return m_chkAutoLogin; }
    QLabel* StatusLabel() const { return m_lblStatus; }
    // The status line under the buttons: the reason of a failed login.
    QLabel* ReasonLabel() const { return m_lblReason; }
    // The login button; it reads 取消 while a sign-in runs.
    CTransparentBitmapButton* LoginButton() const { return m_btnLogin; }
    bool IsCancelShown() const { return m_bCancelShown; }
    QRect ControlRect(int id) const;
    AdvanceDlg* Advance() const { return m_advanceDlg.get(); }

    // ---- SessionPresenter
    void OnPasswordNeeded(const std::string& account) override;
    void OnSigningIn(const std::string& account) override;
    void OnSignInFailed(const std::string& account, int result, const std::string& reason) override;
    void OnSignedIn(const std::string& account) override;
    void OnSignedOut(const std::string& account) override;
    void OnCheckDone(const std::string& account) override;
    void OnNews(const NewsSnapshot*) override;
    void OnNotice(const std::string& text) override;
    void OnEnded() override;

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnLButtonDown(const QPoint& pos) override;
    void OnMouseMove(const QPoint& pos) override;
    void OnMoving(QRect& proposed, const QPoint& cursor) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateLoginControls();
    void CreateRegisterMenu();
    void OnAdvanceMoving(const QRect& panel);
    void LoadAccountIntoControls(const std::string& account);
    void FillPasswordFromKeyring(const std::string& account);
    void ShowReason(const std::string& reason);
    // Whether the window shows `account`'s sign-in (taking the first one of
    // a start when it shows none).
    bool Follows(const std::string& account);
    void ClearControls();
    // The login button as 取消 (a sign-in runs) or as 登录.
    void ShowCancelButton(bool cancel);
    void DockAdvance();
    std::string AccountText() const;

    Settings m_settings;
    PopServerRules m_rules;
    SessionController& m_session;
    std::unique_ptr<AdvanceDlg> m_advanceDlg;
    int m_bPhonePrefix = 0;
    // The password box holds a remembered password the user has not typed
    // in: the first key typed there replaces it.
    bool m_bPasswordLoaded = false;
    // The remembered account whose settings the controls were last filled
    // with; opening 高级 for it again keeps what the user changed since.
    std::string m_strLoadedAccount;
    bool m_bCancelShown = false;
    // The account whose sign-in the window shows; empty when none.
    std::string m_strFollowed;
    bool m_bAddMode = false;
    int m_nSkinHeight = 0;  // of the background image
    int m_bSavePwd = 0;
    int m_bAutoLogin = 0;
    int m_bAdvanceShown = 0;

    // ---- controls
    QMenu* m_registerMenu = nullptr;
    QLabel* m_lblAccount = nullptr;     // 1000
    QLabel* m_lblPassword = nullptr;    // 1001
    QComboBox* m_comboAccount = nullptr;  // 1004
    QLineEdit* m_editPassword = nullptr;  // 1005
    QCheckBox* m_chkSavePwd = nullptr;    // 1007
    QCheckBox* m_chkAutoLogin = nullptr;  // 1008
    QLabel* m_lnkRegister = nullptr;    // 1011
    QLabel* m_lblStatus = nullptr;      // 1012
    QLabel* m_lnkAdvance = nullptr;     // 1017
    QLabel* m_lblReason = nullptr;
    CTransparentBitmapButton* m_btnLogin = nullptr;  // 1002
    CTransparentBitmapButton* m_btnDown = nullptr;   // 2001
    CTransparentBitmapButton* m_btnMin = nullptr;    // 2003
    CTransparentBitmapButton* m_btnClose = nullptr;  // 2005
};

}  // namespace norvane
