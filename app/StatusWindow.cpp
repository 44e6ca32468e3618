#include "app/StatusWindow.h"

#include "app/AppMessages.h"
#include "app/SessionMenu.h"
#include "app/SessionRules.h"
#include "platform/Fonts.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "ui/PngUtil.h"
#include "ui/TransparentBitmapButton.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

namespace norvane {

namespace {

constexpr char kBackground[] = "res\\login_bg.png";
constexpr char kLogoImage[] = "res\\logo.png";
const QColor kLinkColour(8, 110, 194);

QString U(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// "\r\n"-ended rule texts shown on one line.
QString Line(const std::string& text)
{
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

    auto label = [this](const QRect& rect, const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setGeometry(rect);
        l->setFont(SongFont(12));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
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
    const Item rows[2][4] = {{{ID_OPENMAILBOX, "进入邮箱"}, {ID_CHECKMAIL, "检查新邮件"}, {ID_NEWS, "热点"},
                              {ID_SMS, "免费发短信"}},
                             {{0, "设置"}, {ID_LOGOUT, "注销"}, {ID_EXIT, "退出"}, {-1, nullptr}}};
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
            b->setGeometry(18 + col * 76, 182 + row * 28, 72, 22);
            const int command = item.command;
            if (command == 0) {
                connect(b, &QPushButton::clicked, this,
                        [this, b] { m_menu.SettingsMenu()->popup(b->mapToGlobal(QPoint(0, b->height()))); });
            } else {
                connect(b, &QPushButton::clicked, this, [this, command] { m_menu.Run(command); });
            }
            m_buttons[command] = b;
        }
    }

    m_btnMin = new CTransparentBitmapButton(this, IDC_MINIMIZE, QRect(QPoint(width() - 50, 0), QSize(1, 1)));
    m_btnMin->SetImages("res\\min_nor.png", "res\\min_pressed.png");
    m_btnClose = new CTransparentBitmapButton(this, IDC_CLOSE, QRect(QPoint(width() - 25, 0), QSize(1, 1)));
    m_btnClose->setObjectName("statusCloseButton");
    m_btnClose->SetImages("res\\close_nor.png", "res\\close_pressed.png");
    m_btnMin->SetLabel(QString::fromUtf8("最小化"));
    m_btnClose->SetLabel(QString::fromUtf8("关闭"));
    connect(m_btnMin, &CTransparentBitmapButton::clicked, this, [this](int) { showMinimized(); });
    connect(m_btnClose, &CTransparentBitmapButton::clicked, this, [this](int) { hide(); });
    SetRoundRectRegion(0, 0, width(), height(), 5, 5);
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::BringToFront()
{
    BringToFrontCentred();
}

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

void StatusWindow::OnStatusChanged(const SessionStatus& status)
{
    m_lblAccount->setText(QString::fromUtf8("账号: ") + U(status.account));
    const std::string check = norvane::LastCheckText(status.lastCheckTime, status.lastCheck == CheckState::Failed);
    m_lblCheck->setText(check.empty() ? QString::fromUtf8("上次检查: 尚未检查") : Line(check));
    m_lblAnnounced->setText(status.announced > 0 ? Line(norvane::AnnouncedText(status.announced))
                                                 : QString::fromUtf8("新到邮件: 无"));
    if (QPushButton* open = CommandButton(ID_OPENMAILBOX))
        open->setEnabled(status.mailboxKind != kKindOther);
    if (QPushButton* logout = CommandButton(ID_LOGOUT))
        logout->setToolTip(U(LogoutItemText(status.account)));
}

void StatusWindow::OnLButtonDown(const QPoint&)
{
    StartDrag();
}

void StatusWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QImage bg;
    if (LoadPng(bg, kBackground)) {
        PremultiplyAlpha(bg);
        DrawImage(painter, bg, 0, 0);
    }
    DrawSkinImage(painter, kLogoImage, 120, 37);
}

void StatusWindow::closeEvent(QCloseEvent* e)
{
    // Closing only hides it: the session goes on without a tray.
    e->ignore();
    hide();
}

}  // namespace norvane
