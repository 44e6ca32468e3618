/*
 * Builds the window used where there is no tray: a skinned window whose three labels show the
 * single account's line, last check and announced mail, or one shortened row per account when more
 * than one is signed in. The two rows of link buttons hold no command logic of their own. Each
 * click either opens the SessionMenu submenu of its action or runs the command through
 * SessionMenu. OnStatusChanged is what fills the labels. ShowAccountRows grows the window and
 * moves the buttons, and records the growth in m_nExtraHeight so the next call can undo it.
 */
#include "app/StatusWindow.h"

#include "app/AppMessages.h"
#include "app/SessionMenu.h"
#include "app/SessionRules.h"
#include "platform/Fonts.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "ui/PngUtil.h"
#include "ui/TransparentBitmapButton.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace norvane {

namespace {

// The background is loaded in the constructor to size the window and again on every paint; when it
// does not load, the window is 330 by 250 and paints no image.
constexpr char kBackground[] = "res\\login_bg.png";
constexpr char kLogoImage[] = "res\\logo.png";
const QColor kLinkColour(8, 110, 194);

// Uses the string's explicit length, so the whole UTF-8 text is converted rather than stopping at
// the first NUL.
QString U(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// "\r\n"-ended rule texts shown on one line.
QString Line(const std::string& text)
{
    // Removes the trailing "\r\n" that AnnouncedText and LastCheckText always add, so the text
    // fits a one-line label.
    return U(text).trimmed();
}

}  // namespace

StatusWindow::StatusWindow(SessionMenu& menu, QWidget* parent)
    : WindowBase(parent, kSkinnedWindowFlags), m_menu(menu)
{
    setObjectName("statusWindow");
    setWindowTitle("Norvane");
    setWindowIcon(LoadSkinIcon(kAppIconPath));
    QImage bg;
    if (LoadPng(bg, kBackground))
        resize(bg.size());
    else
        resize(330, 250);

    // Each label is parented to the window, so Qt deletes it with the window. It lets mouse
    // presses through to the window, so pressing on text still starts a drag in OnLButtonDown.
    auto label = [this](const QRect& rect, const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setGeometry(rect);
        l->setFont(SongFont(12));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    // The three lines sit 22 pixels apart from y=96, the same pitch as kRowHeight. Per-account
    // rows therefore take the same place.
    m_lblAccount = label(QRect(24, 96, 282, 18), "statusAccount");
    m_lblCheck = label(QRect(24, 118, 282, 18), "statusLastCheck");
    m_lblAnnounced = label(QRect(24, 140, 282, 18), "statusAnnounced");

    // Two rows of commands under the rule, as links in the skin's blue.
    const QString linkStyle =
        QStringLiteral("QPushButton { color: #086ec2; border: none; background: transparent; text-decoration: underline; }"
                       "QPushButton:disabled { color: #9a9a9a; }");
    struct Item {
        int command;
        const char* text;
    };
    // Command 0 marks 设置, which has no menu command; its button opens SessionMenu::SettingsMenu
    // instead of running anything.
    const Item rows[2][4] = {{{ID_OPENMAILBOX, "进入邮箱"}, {ID_CHECKMAIL, "检查新邮件"}, {ID_NEWS, "热点"},
                              {ID_SMS, "免费发短信"}},
                             {{0, "设置"}, {ID_ADDACCOUNT, "添加账户"}, {ID_LOGOUT, "注销"}, {ID_EXIT, "退出"}}};
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            const Item item = rows[row][col];
            if (!item.text)
                continue;
            auto* b = new QPushButton(QString::fromUtf8(item.text), this);
            b->setObjectName(QStringLiteral("command%1").arg(item.command));
            b->setFont(SongFont(12));
            b->setStyleSheet(linkStyle);
            b->setCursor(Qt::PointingHandCursor);
            b->setFocusPolicy(Qt::NoFocus);
            // Buttons are 76 pixels apart across and 28 down. For example, row 1, column 2 (注销)
            // lands at x=18+2*76=170, y=182+28=210.
            b->setGeometry(18 + col * 76, 182 + row * 28, 72, 22);
            const int command = item.command;
            if (command == 0) {
                connect(b, &QPushButton::clicked, this,
                        [this, b] { m_menu.SettingsMenu()->popup(b->mapToGlobal(QPoint(0, b->height()))); });
            } else {
                // With several accounts the command asks which one: the
                // menu's list of them.
                connect(b, &QPushButton::clicked, this, [this, b, command] {
                    // The action is looked up at each click, so the button follows whatever the
                    // menu holds at that moment: a submenu if there is one, otherwise the command
                    // itself.
                    QAction* item = m_menu.Action(command);
                    if (item && item->menu())
                        item->menu()->popup(b->mapToGlobal(QPoint(0, b->height())));
                    else
                        m_menu.Run(command);
                });
            }
            // Keyed by command, with 设置 stored under 0. The commands in the table are distinct, so
            // no button replaces another.
            m_buttons[command] = b;
        }
    }

    // These are placed 50 and 25 pixels from the right edge of the current width. The window must
    // therefore be resized before this point.
    m_btnMin = new CTransparentBitmapButton(this, IDC_MINIMIZE, QRect(QPoint(width() - 50, 0), QSize(1, 1)));
    m_btnMin->SetImages("res\\min_nor.png", "res\\min_pressed.png");
    m_btnClose = new CTransparentBitmapButton(this, IDC_CLOSE, QRect(QPoint(width() - 25, 0), QSize(1, 1)));
    m_btnClose->setObjectName("statusCloseButton");
    m_btnClose->SetImages("res\\close_nor.png", "res\\close_pressed.png");
    m_btnMin->SetLabel(QString::fromUtf8("最小化"));
    m_btnClose->SetLabel(QString::fromUtf8("关闭"));
    connect(m_btnMin, &CTransparentBitmapButton::clicked, this, [this](int) { showMinimized(); });
    // Hides like closeEvent does, so the session keeps running.
    connect(m_btnClose, &CTransparentBitmapButton::clicked, this, [this](int) { hide(); });
    // The rounded region depends on the current size. ShowAccountRows sets it again whenever the
    // height changes.
    SetRoundRectRegion(0, 0, width(), height(), 5, 5);
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::BringToFront()
{
    BringToFrontCentred();
}

// Returns null for a command missing from the table; callers check for this before using the
// result.
QPushButton* StatusWindow::CommandButton(int command) const
{
    auto it = m_buttons.find(command);
    return it == m_buttons.end() ? nullptr : it->second;
}

QString StatusWindow::AccountText() const
{
    return m_lblAccount->text();
}

QString StatusWindow::LastCheckText() const
{
    return m_lblCheck->text();
}

QString StatusWindow::AnnouncedText() const
{
    return m_lblAnnounced->text();
}

// With two or more signed-in accounts only the rows are shown, and the single-account labels and
// button states keep their last values. With one or none, ShowAccountRows({}) deletes the rows,
// undoes any extra height, and the three labels are refilled.
void StatusWindow::OnStatusChanged(const SessionStatus& status)
{
    m_bSignedIn = status.signedIn;
    std::vector<const AccountStatus*> accounts;
    for (const AccountStatus& a : status.accounts)
        if (a.signedIn)
            accounts.push_back(&a);
    if (accounts.size() > 1) {
        ShowAccountRows(accounts);
        return;
    }
    ShowAccountRows({});
    m_lblAccount->setText(QString::fromUtf8("账号: ") + U(status.account));
    // Written with norvane:: because the member LastCheckText() hides the free function of
    // SessionRules.h.
    const std::string check = norvane::LastCheckText(status.lastCheckTime, status.lastCheck == CheckState::Failed);
    // An empty rule text means no check has run yet.
    m_lblCheck->setText(check.empty() ? QString::fromUtf8("上次检查: 尚未检查") : Line(check));
    m_lblAnnounced->setText(status.announced > 0 ? Line(norvane::AnnouncedText(status.announced))
                                                 : QString::fromUtf8("新到邮件: 无"));
    if (QPushButton* open = CommandButton(ID_OPENMAILBOX))
        open->setEnabled(status.mailboxKind != kKindOther);
    if (QPushButton* logout = CommandButton(ID_LOGOUT))
        logout->setToolTip(U(LogoutItemText(status.account)));
}

// m_bSignedIn holds the value from the latest OnStatusChanged, so the window hides only if that
// status had no account signed in.
void StatusWindow::OnSignedOut(const std::string&)
{
    if (!m_bSignedIn)
        hide();
}

// Existing row labels are reused. Surplus ones are deleted from the end and missing ones created,
// so the row count always equals the number of accounts passed in.
void StatusWindow::ShowAccountRows(const std::vector<const AccountStatus*>& accounts)
{
    // One row per account: address, last check, unopened mail. Three rows
    // fit the skin; more make the window taller.
    const bool rows = !accounts.empty();
    for (QLabel* l : {m_lblAccount, m_lblCheck, m_lblAnnounced})
        l->setVisible(!rows);
    while (m_accountRows.size() > accounts.size())
        delete m_accountRows.back(), m_accountRows.pop_back();
    while (m_accountRows.size() < accounts.size()) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("statusAccount%1").arg(m_accountRows.size()));
        l->setFont(SongFont(12));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->show();
        m_accountRows.push_back(l);
    }
    // Only accounts beyond the third add height. With 5 accounts, extra = 2*22 = 44 pixels.
    const int extra = std::max(0, static_cast<int>(accounts.size()) - 3) * kRowHeight;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const AccountStatus& a = *accounts[i];
        QString check = a.lastCheckTime.empty()
                            ? QString::fromUtf8("尚未检查")
                            : U(a.lastCheckTime) + QString::fromUtf8(a.lastCheck == CheckState::Failed ? " 无法连接" : " 成功");
        QString text = U(a.account) + QString::fromUtf8("  ") + check;
        if (a.announced > 0)
            text += QString::fromUtf8("  新到 %1 封").arg(a.announced);
        QLabel* l = m_accountRows[i];
        // Row i sits at y = 96 + 22*i. From the fourth row on, rows would reach the buttons at
        // y=182, which is why the buttons are moved below.
        l->setGeometry(24, 96 + static_cast<int>(i) * kRowHeight, 282, 18);
        // The address is elided in the middle to fit 282 pixels; the full text stays in the tool
        // tip and the accessible name.
        l->setText(QFontMetrics(l->font()).elidedText(text, Qt::ElideMiddle, 282));
        l->setToolTip(text);
        l->setAccessibleName(text);
    }
    // Only the difference from the last growth is applied. For example, going from 5 accounts (44)
    // to 4 (22) moves every button up 22 pixels and shrinks the window by 22.
    if (extra != m_nExtraHeight) {
        for (auto& [command, button] : m_buttons)
            button->move(button->x(), button->y() + extra - m_nExtraHeight);
        resize(width(), height() + extra - m_nExtraHeight);
        SetRoundRectRegion(0, 0, width(), height(), 5, 5);
        m_nExtraHeight = extra;
    }
}

void StatusWindow::OnLButtonDown(const QPoint&)
{
    StartDrag();
}

void StatusWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // With extra height the background no longer covers the window, so the window is filled with
    // white first.
    if (m_nExtraHeight > 0)
        painter.fillRect(rect(), Qt::white);
    QImage bg;
    if (LoadPng(bg, kBackground)) {
        PremultiplyAlpha(bg);
        DrawImage(painter, bg, 0, 0);
    }
    // The logo is drawn after the background so it lies on top.
    DrawSkinImage(painter, kLogoImage, 120, 37);
}

void StatusWindow::closeEvent(QCloseEvent* e)
{
    // Closing only hides it: the session goes on without a tray.
    e->ignore();
    hide();
}

}  // namespace norvane
