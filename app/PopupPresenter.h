#pragma once
// The corner popups of a session: new mail, news, the upgrade offer and the
// reminders, with the timers that retract them and the hover reports that
// hold them out; and the SMS window, opened from the menu. The popups
// report to this presenter (their owner); what they ask of the session
// (open the mailbox, install the upgrade) goes to the session controller.

#include "app/SessionPresenter.h"
#include "platform/MessageWindow.h"
#include "support/Settings.h"

#include <functional>
#include <memory>
#include <string>

namespace norvane {

class CupgradeDlg;
class NewsDlg;
class PopNewMailDlg;
class PopRemindDlg;
class SessionController;
class WriteMessageDlg;

class PopupPresenter : public MessageWindow, public SessionPresenter {
    Q_OBJECT

public:
    PopupPresenter(const Settings& settings, SessionController& session, QObject* parent = nullptr);
    ~PopupPresenter() override;

    // Shows a reminder at once (also outside the session's own reports).
    void ShowReminder(const std::string& title, const std::string& text);
    void HideAll();
    // Opens the mailbox of `mail`'s account at that mail, as a click on the
    // popup's subject does, and closes the new-mail popup when its batch
    // holds that mail.
    void OpenMail(const MailSummary& mail);
    // Asked at each announcement: true when it went out elsewhere in the
    // popup's place (a desktop notification), so the popup takes the batch
    // without coming out.
    void SetPopupReplaced(std::function<bool()> replaced) { m_popupReplaced = std::move(replaced); }
    // Brings the new-mail popup out with the batch it holds (the banner
    // that was to replace it did not show).
    void ShowNewMail();

    PopNewMailDlg* NewMailDlg() const { return m_newMailDlg.get(); }
    NewsDlg* NewsPopup() const { return m_newsDlg.get(); }
    CupgradeDlg* UpgradeDlg() const { return m_upgradeDlg.get(); }
    PopRemindDlg* RemindDlg() const { return m_remindDlg.get(); }
    WriteMessageDlg* SmsWindow() const { return m_pSmsWnd; }
    // The last reminder shown: title and text.
    const std::string& LastReminderTitle() const { return m_strReminderTitle; }
    const std::string& LastReminderText() const { return m_strReminderText; }

    // ---- SessionPresenter
    void OnSignedIn(const std::string& account) override;
    void OnSignedOut(const std::string& account) override;
    void OnCheckStarted(const std::string& account) override;
    void OnNewMail(const std::string& account, const std::vector<MailSummary>& mails) override;
    void OnNews(const NewsSnapshot* news) override;
    void OnUpgradeOffer() override;
    void OnReminder(const std::string& title, const std::string& text) override { ShowReminder(title, text); }
    void OnOpenSms(const std::string& account) override;
    void OnEnded() override;

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnTimer(int id) override;

private:
    void PresentNewMail();
    // Whether the retract timer `id` still has a popup to act on.
    bool RetractPending(int id) const;
    void ShowNewMailInfoDlg();
    void OnPopupHover(WParam code);
    void DestroySmsWindow();

    Settings m_settings;
    SessionController& m_session;
    std::unique_ptr<PopNewMailDlg> m_newMailDlg;
    std::unique_ptr<NewsDlg> m_newsDlg;
    std::unique_ptr<CupgradeDlg> m_upgradeDlg;
    std::unique_ptr<PopRemindDlg> m_remindDlg;
    WriteMessageDlg* m_pSmsWnd = nullptr;
    std::string m_strSmsAccount;  // the account the SMS window sends for

    int m_bNewsHover = 0;
    int m_bNewsLeft = 0;
    int m_bMailHover = 0;
    int m_bMailLeft = 0;
    std::string m_strReminderTitle;
    std::string m_strReminderText;
    std::function<bool()> m_popupReplaced;
};

}  // namespace norvane
