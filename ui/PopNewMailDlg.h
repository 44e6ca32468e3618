#pragma once
// The corner popup that announces new mail: one mail of the latest batch at
// a time (subject, date, sender, a preview of the body), paging with
// "<<上一封" and "下一封>>", and the web mailbox opened on the shown mail
// when its subject is clicked. It also opens a connection to
// mail_info_table; the session controller stores the announced mails
// through a connection of its own.
//
// The owner (the session's popup presenter) sets the account, password and
// mailbox kind at login; for each announcement it copies the batch into
// m_mails, sets m_nTotal and m_nCurrent = 1, calls ShowPage(1, total,
// m_mails), places and shows the popup (PopBaseDlg) and calls RedrawTexts.
// It retracts the popup at its tick only while m_bFreshPage is set,
// clearing it.
//
// The mouse is reported to the owner with WM_POPUPHOVER: 4009 on every
// move over the popup, 4008 when it leaves. A click on the subject opens
// the mail (Kelvo: the mail API on a worker thread, so a slow server never
// freezes the window; Orvik: the signed login, built locally) or, for other
// mailboxes and an empty batch, sends WM_OPENMAILBOX to the owner; the
// popup then hides.

#include "mail/MailSummary.h"
#include "platform/WorkerThread.h"
#include "services/MailApi.h"
#include "storage/SqliteTable.h"
#include "support/Settings.h"
#include "ui/PopBaseDlg.h"

#include <QFont>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTextEdit;

namespace norvane {

class PopNewMailDlg : public PopBaseDlg {
    Q_OBJECT

public:
    enum : int {
        kIdSubject = 11,
        kIdSender = 12,
        kIdDate = 13,
        kIdPrev = 123,
        kIdNext = 124,
        kIdBody = 126,
        kIdIndex = 127,
        kIdCount = 128,
        kIdFromLabel = 129,
    };
    static constexpr int kHoverOverCode = kMailOver;
    static constexpr int kHoverLeftCode = kMailLeft;

    // `settings` gives the database key and the mail-API and web-login
    // configurations; the popup keeps copies.
    explicit PopNewMailDlg(const Settings& settings, QWidget* parent = nullptr, WindowBase* owner = nullptr);
    ~PopNewMailDlg() override;

    // InitMailDb, the fonts and the controls, UpdateIndex(m_nCurrent), then
    // the base initialisation.
    bool OnInitDialog() override;

    // Opens mail_info_table in "norvane.db" of the data directory into
    // m_pMailDb and logs the outcome. 0 or -1; a failure leaves the popup
    // working.
    int InitMailDb();

    // Shows mail `current` (1-based) of `mails`; total 0 shows the texts of
    // an empty batch. Sets m_bFreshPage.
    void ShowPage(int current, int total, const std::vector<MailSummary>& mails);
    // Copies record `index` (0-based) into the five text fields, shortened
    // (MailFormat.h). Nothing happens for an index outside the list.
    void FillFromRecord(const std::vector<MailSummary>& mails, int index);
    // Index text "%d" of current, count text "/%d" of m_mails' size.
    void UpdateIndex(int current);
    // Repaints the background under the transparent texts.
    void RedrawTexts();

    void OnPrevMail();      // "<<上一封": never below 1
    void OnNextMail();      // "下一封>>": never above m_nTotal
    void OnSubjectClick();  // opens the shown mail, then hides the popup
    // Opens the web mailbox signed in at `mail` (the shown one when null),
    // as a click on the subject does, and tells the owner
    // (WM_MAILBOXOPENED); without a mail, or for a mailbox it cannot sign
    // in to, asks the owner to open the inbox (WM_OPENMAILBOX).
    void OpenMail(const MailSummary* mail = nullptr);

    // A control of the layout by id; null for unknown ids.
    QWidget* Control(int id) const;
    QString ControlText(int id) const;
    // The control's rectangle in the layout (where its clicks count).
    QRect ControlRect(int id) const;

    // A Kelvo sign-on started by a subject click is still running.
    bool SignOnPending() const;

    // ---- state shared with the owner
    QFont m_fontBold;
    QFont m_fontNormal;
    QString m_strSubject;
    QString m_strDate;
    QString m_strFromMail;
    QString m_strFromName;
    QString m_strBody;
    int m_nTotal = 0;
    int m_nCurrent = 1;
    int m_bFreshPage = 0;
    std::unique_ptr<SqliteTable> m_pMailDb;
    std::string m_strAccount;
    std::string m_strPassword;
    int m_nMailboxKind = 0;
    MailApiClient m_mailApi;
    WebLoginConfig m_webLogin;
    std::vector<MailSummary> m_mails;
    int m_bNoMail = 1;

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnLButtonDown(const QPoint& pos) override;
    void OnMouseMove(const QPoint& pos) override;
    void keyPressEvent(QKeyEvent* e) override;
    void OnEnterKey() override { OnSubjectClick(); }

private:
    struct SignOnJob {
        MailApiClient client;
        std::optional<MailSummary> shown;
        std::string account;
        std::string password;
    };

    const MailSummary* ShownMail() const;
    void StartKelvoSignOn(const MailSummary* shown);
    void DrainSignOns(const WindowHandle& self);
    bool IsLinkAt(const QPoint& pos) const;

    std::string m_strDbKey;

    QLabel* m_pSubject = nullptr;
    QLabel* m_pSender = nullptr;
    QLabel* m_pDate = nullptr;
    QLabel* m_pFromLabel = nullptr;
    QLabel* m_pNext = nullptr;
    QLabel* m_pPrev = nullptr;
    QLabel* m_pIndex = nullptr;
    QLabel* m_pCount = nullptr;
    QTextEdit* m_pBody = nullptr;

    // Kelvo sign-ons run one after the other on one worker; the worker asks
    // the popup's thread to open each page (kOpenUrlMessage).
    mutable std::mutex m_signOnMutex;
    std::deque<SignOnJob> m_signOnJobs;
    bool m_bSignOnRunning = false;
    WorkerThread m_signOnThread;
};

}  // namespace norvane
