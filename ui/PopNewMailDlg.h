#pragma once
// The corner popup that announces new mail: one mail of the latest batch at
// a time (subject, date, sender, a preview of the body), paging with
// "<<上一封" and "下一封>>", and the shown mail opened in the web mailbox
// when its subject is clicked. It also opens a connection to
// mail_info_table; the session controller stores the announced mails
// through a connection of its own.
//
// Several accounts may be watched; the owner hands over one batch, mails of
// any of them, each carrying its account. For each announcement the owner
// (the session's popup presenter) copies the batch into m_mails, sets
// m_nTotal and m_nCurrent = 1, calls ShowPage(1, total, m_mails), places
// and shows the popup (PopBaseDlg) and calls RedrawTexts. It retracts the
// popup at its tick only while m_bFreshPage is set, clearing it.
//
// Each page names the account its mail belongs to ("收件账户: ...") while
// the owner watches more than one account (m_bManyAccounts) or the batch
// holds mails of more than one; with a single account the popup looks as
// it always has, and the preview keeps its full height.
//
// The mouse is reported to the owner with WM_POPUPHOVER: 4009 on every
// move over the popup, 4008 when it leaves.
//
// The popup holds no password and signs in to nothing. A click on the
// subject (or Enter on it) sends WM_OPENMAILBOX to the owner, wParam = the
// 1-based number of the shown mail in m_mails (m_nCurrent), or 0 when the
// batch is empty, lParam 0; the popup then hides. The message is sent, so
// m_mails is still the batch the number points into while the owner
// handles it. The owner opens that mail's web mailbox signed in for the
// mail's account (0: the inbox) and counts the mailbox as opened.

#include "mail/MailSummary.h"
#include "storage/SqliteTable.h"
#include "support/Settings.h"
#include "ui/PopBaseDlg.h"

#include <QFont>
#include <QString>

#include <memory>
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
        kIdAccount = 130,
    };
    static constexpr int kHoverOverCode = kMailOver;
    static constexpr int kHoverLeftCode = kMailLeft;

    // `settings` gives the database key; the popup keeps a copy.
    explicit PopNewMailDlg(const Settings& settings, QWidget* parent = nullptr, WindowBase* owner = nullptr);

    // InitMailDb, the fonts and the controls, UpdateIndex(m_nCurrent), then
    // the base initialisation.
    bool OnInitDialog() override;

    // Opens mail_info_table in "norvane.db" of the data directory into
    // m_pMailDb and logs the outcome. 0 or -1; a failure leaves the popup
    // working.
    int InitMailDb();

    // Shows mail `current` (1-based) of `mails`; total 0 shows the texts of
    // an empty batch. Sets m_bFreshPage. The account line shows or hides
    // for the whole batch, so it does not come and go while paging.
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
    void OnSubjectClick();  // asks the owner to open the shown mail, then hides the popup

    // A control of the layout by id; null for unknown ids.
    QWidget* Control(int id) const;
    QString ControlText(int id) const;
    // The control's rectangle in the layout (where its clicks count).
    QRect ControlRect(int id) const;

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
    std::vector<MailSummary> m_mails;
    int m_bNoMail = 1;
    // Set by the owner while it watches more than one account: every batch
    // then names its accounts, even one whose mails are all of one account.
    bool m_bManyAccounts = false;

protected:
    void OnLButtonDown(const QPoint& pos) override;
    void OnMouseMove(const QPoint& pos) override;
    void keyPressEvent(QKeyEvent* e) override;
    void OnEnterKey() override { OnSubjectClick(); }

private:
    const MailSummary* ShownMail() const;
    bool IsLinkAt(const QPoint& pos) const;
    // Shows or hides the account line and gives the preview the room left.
    void ShowAccountLine(bool show);
    // The preview in the body box, cut with "…" where it is taller than the box.
    void SetBodyText(const QString& text);

    std::string m_strDbKey;

    QLabel* m_pSubject = nullptr;
    QLabel* m_pSender = nullptr;
    QLabel* m_pDate = nullptr;
    QLabel* m_pFromLabel = nullptr;
    QLabel* m_pNext = nullptr;
    QLabel* m_pPrev = nullptr;
    QLabel* m_pIndex = nullptr;
    QLabel* m_pCount = nullptr;
    QLabel* m_pAccount = nullptr;
    QTextEdit* m_pBody = nullptr;
};

}  // namespace norvane
