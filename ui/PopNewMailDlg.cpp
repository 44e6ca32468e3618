/*
 * Shows the newest batch of mails one page at a time in a corner popup and pages through it by
 * link, mouse or arrow keys. The owner fills m_mails, m_nTotal and m_nCurrent and calls ShowPage,
 * which fills the text fields through FillFromRecord, decides for the whole batch whether the
 * account line shows, fits the preview with SetBodyText and refreshes the index. The paging
 * handlers move m_nCurrent within 1..m_nTotal and call ShowPage again with the member batch.
 * Clicks reach the popup itself, because the texts let the mouse through, and are sorted by each
 * control's creation rectangle. The database connection opened at initialisation is kept in
 * m_pMailDb.
 */
#include "ui/PopNewMailDlg.h"

#include "platform/Fonts.h"
#include "support/Log.h"
#include "ui/KeyboardAccess.h"
#include "ui/MailFormat.h"
#include "ui/PopupControls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace norvane {

namespace {

// Colour for the clickable texts: the sender and both paging arrows.
const QColor kLinkColour(8, 110, 194);
// Colour for the current page number.
const QColor kIndexColour(255, 138, 0);
// Colour for the account line.
const QColor kAccountColour(96, 96, 96);

// The preview's box without and with the account line above it; the line
// takes the box's first row, so the date row and the paging row stay put.
const QRect kBodyRect = EdgeRect(18, 42, 298, 122);
// The account line fills the body box's first row (42 to 54), so it only ever shows together with
// the shorter body box below it.
const QRect kAccountRect = EdgeRect(18, 42, 298, 54);
// Both body boxes end at 122, so the paging row at 125 keeps its place whichever one is used.
const QRect kBodyBelowAccountRect = EdgeRect(18, 56, 298, 122);

// Put in front of the mail's account, decoded from UTF-8, on the account line.
const QString kAccountPrefix = QStringLiteral("收件账户: ");

}  // namespace

// Only the database key is kept from the settings; the hover codes are what the base reports to
// the owner when the mouse moves over the popup or leaves it.
PopNewMailDlg::PopNewMailDlg(const Settings& settings, QWidget* parent, WindowBase* owner)
    : PopBaseDlg(parent, owner), m_strDbKey(settings.databaseKey)
{
    SetHoverCodes(kHoverOverCode, kHoverLeftCode);
}

bool PopNewMailDlg::OnInitDialog()
{
    // The result is not checked: when the database fails to open, the failure is logged and the
    // controls are still built.
    InitMailDb();

    m_fontBold = SongFont(12, 600);
    m_fontNormal = SongFont(12, 0);

    m_pSubject = CreateStaticText(this, kIdSubject, EdgeRect(35, 8, 295, 20), QStringLiteral(" "), m_fontBold);
    m_pDate = CreateStaticText(this, kIdDate, EdgeRect(18, 28, 98, 40), QString(), m_fontNormal);
    m_pFromLabel = CreateStaticText(this, kIdFromLabel, EdgeRect(98, 28, 133, 40), QStringLiteral("From:"),
                                    m_fontNormal);
    m_pSender = CreateStaticText(this, kIdSender, EdgeRect(133, 28, 303, 40), QStringLiteral(" "), m_fontNormal,
                                 kLinkColour);
    m_pBody = CreateTextBox(this, kIdBody, kBodyRect, m_fontNormal);
    // Created hidden over the body's first row; ShowAccountLine shows it and moves the body down
    // at the same time.
    m_pAccount = CreateStaticText(this, kIdAccount, kAccountRect, QString(), m_fontNormal, kAccountColour);
    m_pAccount->hide();
    m_pIndex = CreateStaticText(this, kIdIndex, EdgeRect(135, 125, 155, 137), QString(), m_fontNormal, kIndexColour);
    m_pCount = CreateStaticText(this, kIdCount, EdgeRect(155, 125, 185, 137), QString(), m_fontNormal);
    m_pPrev = CreateStaticText(this, kIdPrev, EdgeRect(40, 125, 110, 137), QStringLiteral("<<上一封"), m_fontNormal,
                               kLinkColour);
    m_pNext = CreateStaticText(this, kIdNext, EdgeRect(200, 125, 270, 137), QStringLiteral("下一封>>"), m_fontNormal,
                               kLinkColour);

    // The subject is read as it is; the arrows by what they do.
    MakeKeyboardLink(m_pSubject, QString(), [this] { OnSubjectClick(); });
    m_pSubject->setAccessibleDescription(QStringLiteral("打开这封邮件"));
    MakeKeyboardLink(m_pPrev, QStringLiteral("上一封"), [this] { OnPrevMail(); });
    MakeKeyboardLink(m_pNext, QStringLiteral("下一封"), [this] { OnNextMail(); });
    m_pBody->setAccessibleName(QStringLiteral("邮件预览"));
    SetTabOrder({m_pSubject, m_pPrev, m_pNext, &m_hideBtn});

    // Before any batch arrives this shows m_nCurrent (1 by default) over the size of the still
    // empty m_mails.
    UpdateIndex(m_nCurrent);
    // The base initialisation runs last, once every control it may touch exists.
    return PopBaseDlg::OnInitDialog();
}

int PopNewMailDlg::InitMailDb()
{
    // A new table object replaces any earlier one, and with it that one's connection.
    m_pMailDb = std::make_unique<SqliteTable>(DatabasePath(), kMailInfoTable);
    // Open returns 0 on success; it creates the table from kCreateMailInfoTable as needed, using
    // the stored key.
    if (m_pMailDb->Open(kCreateMailInfoTable, m_strDbKey) == 0) {
        WriteLog("---mail_info_table Init Ok----end InitMailDB--------");
        return 0;
    }
    WriteLog("mail_info_table Init error");
    return -1;
}

void PopNewMailDlg::ShowPage(int current, int total, const std::vector<MailSummary>& mails)
{
    // Set for every page, the empty one included; the owner clears it when it retracts the popup
    // at its tick.
    m_bFreshPage = 1;
    // A batch counts as empty by `total` alone, whatever `mails` holds.
    if (total == 0) {
        SetControlText(m_pSubject, QStringLiteral("无主题"));
        SetControlText(m_pDate, QStringLiteral("无"));
        SetControlText(m_pSender, QStringLiteral("无"));
        ShowAccountLine(false);
        SetBodyText(QStringLiteral("您暂时没有新邮件，马上联系您的好友吧..."));
        // The index shows 0, while the count still shows the size of m_mails.
        UpdateIndex(0);
        // With this set, OnSubjectClick sends 0, so the owner opens the inbox.
        m_bNoMail = 1;
        return;
    }
    m_bNoMail = 0;
    // For an empty `mails` the lambda never runs, so front() is not reached and `mixed` is false.
    const bool mixed = std::any_of(mails.begin(), mails.end(),
                                   [&mails](const MailSummary& m) { return m.account != mails.front().account; });
    // Decided from the whole batch, so the line stays the same while paging; the body box is
    // resized here, before its text is measured.
    ShowAccountLine(m_bManyAccounts || mixed);
    // `current` is 1-based, the record index 0-based; for an index outside the list the fields
    // keep their previous values.
    FillFromRecord(mails, current - 1);
    SetControlText(m_pSubject, m_strSubject);
    SetControlText(m_pSender, m_strFromName);
    SetControlText(m_pDate, m_strDate);
    // Only an in-range page gets an account line; otherwise the previous text stays.
    if (m_pAccount && current >= 1 && static_cast<size_t>(current) <= mails.size()) {
        const QString line = kAccountPrefix + FromUtf8(mails[static_cast<size_t>(current - 1)].account);
        SetControlText(m_pAccount, line);
        // Read whole, however far the line is cut to fit.
        m_pAccount->setAccessibleName(line);
    }
    // Set after ShowAccountLine, so the text is cut to the body box's final height.
    SetBodyText(m_strBody);
    UpdateIndex(current);
    // Needed because the texts are transparent over the skin; a changed text would otherwise leave
    // the old one visible beneath.
    RedrawTexts();
}

void PopNewMailDlg::ShowAccountLine(bool show)
{
    if (!m_pAccount || !m_pBody)
        return;
    m_pAccount->setVisible(show);
    // The box's position is taken from the chosen rectangle, so the text width is updated on the
    // next line.
    m_pBody->setGeometry(show ? kBodyBelowAccountRect : kBodyRect);
    // QTextEdit lays its text out for a new width only when shown; the
    // preview is measured before that.
    m_pBody->document()->setTextWidth(m_pBody->width());
}

void PopNewMailDlg::SetBodyText(const QString& text)
{
    if (!m_pBody)
        return;
    // Each try puts the candidate into the box and compares the laid-out document height with the
    // box's height.
    const auto fits = [this](const QString& t) {
        SetControlText(m_pBody, t);
        return m_pBody->document()->size().height() <= m_pBody->height();
    };
    if (fits(text))
        return;
    // The longest start that fits with "…" after it; a cut never splits a
    // surrogate pair.
    int low = 0, high = static_cast<int>(text.size());
    // Binary search on the kept length: left(low) plus "…" is taken to fit, and the answer stays
    // in low..high. Rounding mid up keeps the loop moving. Example with 10 characters where 6 fit:
    // mid 5 fits, low 5; mid 8 fails, high 7; mid 6 fits, low 6; mid 7 fails, high 6; result 6.
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (fits(text.left(mid) + QChar(0x2026)))
            low = mid;
        else
            high = mid - 1;
    }
    // A cut right after a high surrogate would leave half a character, so that unit is dropped as
    // well.
    if (low > 0 && text.at(low - 1).isHighSurrogate())
        --low;
    // Set again because the last try left in the box may have been a candidate that did not fit.
    SetControlText(m_pBody, text.left(low) + QChar(0x2026));
}

void PopNewMailDlg::FillFromRecord(const std::vector<MailSummary>& mails, int index)
{
    if (mails.empty() || index < 0 || static_cast<size_t>(index) >= mails.size())
        return;
    // Every field is taken from the shortened texts of this record.
    const MailTexts t = ShortenMailTexts(mails[static_cast<size_t>(index)]);
    m_strSubject = t.subject;
    m_strDate = t.date;
    m_strFromMail = t.fromMail;
    m_strFromName = t.fromName;
    m_strBody = t.body;
}

void PopNewMailDlg::UpdateIndex(int current)
{
    SetControlText(m_pIndex, QString::number(current));
    // The count comes from m_mails, not from the total passed to ShowPage.
    SetControlText(m_pCount, QStringLiteral("/%1").arg(m_mails.size()));
}

void PopNewMailDlg::RedrawTexts()
{
    // One repaint of the window covers every transparent text on it.
    if (isVisible())
        repaint();
    else
        update();
}

void PopNewMailDlg::OnPrevMail()
{
    // Pages through the member batch, never below page 1.
    if (m_nCurrent > 1) {
        --m_nCurrent;
        ShowPage(m_nCurrent, m_nTotal, m_mails);
    }
}

void PopNewMailDlg::OnNextMail()
{
    // Stops at m_nTotal; m_mails is not checked here, and ShowPage guards the indices.
    if (m_nCurrent < m_nTotal) {
        ++m_nCurrent;
        ShowPage(m_nCurrent, m_nTotal, m_mails);
    }
}

const MailSummary* PopNewMailDlg::ShownMail() const
{
    // Null when m_nCurrent lies outside m_mails, which also makes OnSubjectClick send 0.
    if (m_nCurrent < 1 || static_cast<size_t>(m_nCurrent) > m_mails.size())
        return nullptr;
    return &m_mails[static_cast<size_t>(m_nCurrent - 1)];
}

void PopNewMailDlg::OnSubjectClick()
{
    // The owner signs in for the shown mail's account; the number stays
    // valid while it handles the message, which is sent.
    const WParam number = !m_bNoMail && ShownMail() ? static_cast<WParam>(m_nCurrent) : 0;
    // The message is sent and handled before this call returns; only then does the popup hide.
    Owner().SendMessage(WM_OPENMAILBOX, number, 0);
    hide();
}

QWidget* PopNewMailDlg::Control(int id) const
{
    switch (id) {
    case kIdSubject: return m_pSubject;
    case kIdSender: return m_pSender;
    case kIdDate: return m_pDate;
    case kIdFromLabel: return m_pFromLabel;
    case kIdNext: return m_pNext;
    case kIdPrev: return m_pPrev;
    case kIdIndex: return m_pIndex;
    case kIdCount: return m_pCount;
    case kIdAccount: return m_pAccount;
    case kIdBody: return m_pBody;
    default: return nullptr;
    }
}

QRect PopNewMailDlg::ControlRect(int id) const
{
    // Uses the rectangle the control was created with, not its current geometry, which may be
    // taller.
    return norvane::ControlRect(Control(id));
}

QString PopNewMailDlg::ControlText(int id) const
{
    return norvane::ControlText(Control(id));
}

bool PopNewMailDlg::IsLinkAt(const QPoint& pos) const
{
    // Only the subject and the two arrows count as links for the cursor; the sender does not.
    for (const QWidget* w : {static_cast<const QWidget*>(m_pSubject), static_cast<const QWidget*>(m_pPrev),
                             static_cast<const QWidget*>(m_pNext)}) {
        if (w && norvane::ControlRect(w).contains(pos))
            return true;
    }
    return false;
}

void PopNewMailDlg::OnMouseMove(const QPoint& pos)
{
    if (IsLinkAt(pos))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    PopBaseDlg::OnMouseMove(pos);  // reports 4009 to the owner
}

void PopNewMailDlg::keyPressEvent(QKeyEvent* e)
{
    // Only keys with no modifier, or with the keypad modifier alone, page; anything else goes to
    // the base.
    if (!(e->modifiers() & ~Qt::KeypadModifier)) {
        switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            // Accepted even on the first or last page, where the paging call does nothing.
            e->accept();
            OnPrevMail();
            return;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
            e->accept();
            OnNextMail();
            return;
        default:
            break;
        }
    }
    PopBaseDlg::keyPressEvent(e);
}

void PopNewMailDlg::OnLButtonDown(const QPoint& pos)
{
    // The texts let the mouse through, so their clicks arrive here and are
    // told apart by rectangle.
    if (m_pSubject && norvane::ControlRect(m_pSubject).contains(pos))
        OnSubjectClick();
    else if (m_pNext && norvane::ControlRect(m_pNext).contains(pos))
        OnNextMail();
    else if (m_pPrev && norvane::ControlRect(m_pPrev).contains(pos))
        OnPrevMail();
    // A press anywhere drags the popup, unless the click just hid it.
    if (isVisible())
        PopBaseDlg::OnLButtonDown(pos);
}

}  // namespace norvane
