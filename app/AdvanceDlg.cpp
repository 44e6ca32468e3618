/*
 * Builds and serves the login window's advanced panel: the incoming mail server, the SMTP server,
 * the connection security and the protocol, POP3 or IMAP. The panel is built hidden, and the login
 * window reads and sets its fields through the accessors. The first row of the security box, 自动,
 * holds kAutoData. Its text shows what the resolver given to SetAutoSecurity picks for the server
 * now typed, and it is refreshed when that text or the protocol changes. A drag of the panel
 * passes each proposed place to the login window with WM_ADVANCEMOVING.
 */
#include "app/AdvanceDlg.h"

#include "app/AppMessages.h"
#include "app/LoginLayout.h"
#include "platform/Fonts.h"
#include "ui/KeyboardAccess.h"
#include "ui/PngUtil.h"

#include <QPainter>

namespace norvane {

namespace {

// Labels have a translucent background so the skin painted in paintEvent shows behind them.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& rect, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    label->setFont(SongFont(12));
    // A press on a label drags the panel like its background.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// The rows after 自动, in this order; the item data is the Pop3Security
// value (自动's is -1).
constexpr int kAutoData = -1;
constexpr struct {
    const char* text;
    Pop3Security security;
} kSecurityItems[] = {
    {"SSL/TLS", Pop3Security::kTls},
    {"STARTTLS", Pop3Security::kStartTls},
    {"不加密", Pop3Security::kPlain},
};

// A value missing from kSecurityItems gives "", so the 自动 row would then read "自动 ()".
const char* SecurityText(Pop3Security security)
{
    for (const auto& item : kSecurityItems)
        if (item.security == security)
            return item.text;
    return "";
}

// Frameless and transparent, so the input frame image drawn in paintEvent serves as the box's
// border.
QLineEdit* MakeEdit(QWidget* parent, const QRect& rect, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(rect);
    edit->setFont(SongFont(12));
    edit->setFrame(false);
    edit->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    return edit;
}

// Names and Tab order of the panel's boxes. Enter signs in as it does in
// the login window; Esc hands the keyboard back to the login window (the
// panel stays, as its fields may hold what the user typed).
void SetUpKeyboardAccess(AdvanceDlg& panel, WindowBase* login)
{
    panel.PopEdit()->setAccessibleName(QString::fromUtf8("POP3服务器"));
    panel.SmtpEdit()->setAccessibleName(QString::fromUtf8("SMTP服务器"));
    panel.SecurityBox()->setAccessibleName(QString::fromUtf8("安全连接"));
    SetTabOrder({panel.PopEdit(), panel.SmtpEdit(), panel.SecurityBox()});
    // Without a login window only the names and Tab order are set: Enter and Esc get no handlers.
    if (!login)
        return;
    // Enter posts WM_COMMAND with IDOK_ENTER, so the login window signs in through its own command
    // path.
    const WindowHandle handle = login->Handle();
    SetDialogKeys(
        &panel, [handle] { handle.PostMessage(WM_COMMAND, IDOK_ENTER); },
        [login] {
            login->raise();
            login->activateWindow();
        });
}

}  // namespace

// m_login is an empty handle when there is no login window. The height is the skin's height plus
// the security and protocol rows. Without the image, 330×92 stands in for its size.
AdvanceDlg::AdvanceDlg(WindowBase* login)
    : WindowBase(login, Qt::Tool | Qt::FramelessWindowHint), m_login(login ? login->Handle() : WindowHandle())
{
    setObjectName("advanceDlg");
    QImage bg;
    if (LoadPng(bg, kBackgroundImage))
        resize(bg.width(), bg.height() + layout::kSecurityRowHeight + layout::kProtocolRowHeight);
    else
        resize(330, 92 + layout::kSecurityRowHeight + layout::kProtocolRowHeight);
    m_popLabel = MakeLabel(this, QString::fromUtf8("POP3服务器："), layout::kPopLabel, "popLabel");
    m_popEdit = MakeEdit(this, layout::kPopBox, "popServer");
    m_smtpLabel = MakeLabel(this, QString::fromUtf8("SMTP服务器："), layout::kSmtpLabel, "smtpLabel");
    m_smtpEdit = MakeEdit(this, layout::kSmtpBox, "smtpServer");
    m_securityLabel = MakeLabel(this, QString::fromUtf8("安全连接："), layout::kSecurityLabel, "securityLabel");
    m_securityBox = new QComboBox(this);
    m_securityBox->setObjectName("popSecurity");
    m_securityBox->setGeometry(layout::kSecurityBox);
    m_securityBox->setFont(SongFont(12));
    // 自动 must stay at index 0: SetSecurity falls back to index 0, and RefreshAutoSecurity rewrites
    // item 0's text.
    m_securityBox->addItem(QString::fromUtf8("自动"), kAutoData);
    for (const auto& item : kSecurityItems)
        m_securityBox->addItem(QString::fromUtf8(item.text), static_cast<int>(item.security));
    m_securityBox->setCurrentIndex(0);
    m_protocolLabel = MakeLabel(this, QString::fromUtf8("收信协议："), layout::kProtocolLabel, "protocolLabel");
    m_protocolBox = new QComboBox(this);
    m_protocolBox->setObjectName("mailProtocol");
    m_protocolBox->setGeometry(layout::kProtocolBox);
    m_protocolBox->setFont(SongFont(12));
    m_protocolBox->addItem(QString::fromUtf8("POP3"), kProtocolPop3);
    m_protocolBox->addItem(QString::fromUtf8("IMAP"), kProtocolImap);
    m_protocolBox->setCurrentIndex(0);
    m_protocolLabel->setBuddy(m_protocolBox);
    m_protocolBox->setAccessibleName(QString::fromUtf8("收信协议"));
    // The server label names the protocol the box asks for.
    connect(m_protocolBox, &QComboBox::currentIndexChanged, this, [this] {
        // The resolver is re-run on a protocol change too, so the 自动 text matches the current
        // choice.
        m_popLabel->setText(QString::fromUtf8(Protocol() == kProtocolImap ? "IMAP服务器：" : "POP3服务器："));
        RefreshAutoSecurity();
    });
    // 自动 always says what it stands for with the server as it is now.
    connect(m_popEdit, &QLineEdit::textChanged, this, [this] { RefreshAutoSecurity(); });
    hide();
    SetUpKeyboardAccess(*this, login);
}

int AdvanceDlg::Protocol() const
{
    // Any item data other than kProtocolImap reads as POP3.
    return m_protocolBox->currentData().toInt() == kProtocolImap ? kProtocolImap : kProtocolPop3;
}

void AdvanceDlg::SetProtocol(int protocol)
{
    // Follows the order the items were added: index 1 is IMAP, and any other value selects POP3.
    m_protocolBox->setCurrentIndex(protocol == kProtocolImap ? 1 : 0);
}

void AdvanceDlg::ClearFields()
{
    m_popEdit->setText(QString());
    m_smtpEdit->setText(QString());
    // If the index changes, the protocol handler relabels the server row. setText fires
    // textChanged only when the text changes, which refreshes the 自动 text.
    SetProtocol(kProtocolPop3);
    SetSecurity(std::nullopt);
}

std::optional<Pop3Security> AdvanceDlg::Security() const
{
    // An empty box (index -1) counts as 自动.
    const int data = m_securityBox->currentIndex() < 0 ? kAutoData : m_securityBox->currentData().toInt();
    if (data == kAutoData)
        return std::nullopt;
    return static_cast<Pop3Security>(data);
}

void AdvanceDlg::SetSecurity(std::optional<Pop3Security> security)
{
    // A security value with no row, as well as nullopt, selects 自动.
    const int index = m_securityBox->findData(security ? static_cast<int>(*security) : kAutoData);
    m_securityBox->setCurrentIndex(index < 0 ? 0 : index);
}

std::optional<Pop3Security> AdvanceDlg::EffectiveSecurity() const
{
    // An explicit choice wins whatever the server is: for example, STARTTLS stays STARTTLS. Under
    // 自动 the resolver decides, and the result is nullopt when there is no resolver or it gives
    // none.
    if (const std::optional<Pop3Security> chosen = Security())
        return chosen;
    return m_autoSecurity ? m_autoSecurity(PopServer()) : std::nullopt;
}

void AdvanceDlg::SetAutoSecurity(AutoSecurity resolve)
{
    // Refreshed at once so the 自动 row names the new resolver's pick for the current server.
    m_autoSecurity = std::move(resolve);
    RefreshAutoSecurity();
}

void AdvanceDlg::RefreshAutoSecurity()
{
    const std::optional<Pop3Security> resolved = m_autoSecurity ? m_autoSecurity(PopServer()) : std::nullopt;
    QString text = QString::fromUtf8("自动");
    if (resolved)
        text += QString::fromUtf8(" (%1)").arg(QString::fromUtf8(SecurityText(*resolved)));
    // Only the text changes. The item data stays kAutoData, so Security() still returns nullopt
    // for this row.
    m_securityBox->setItemText(0, text);
}

void AdvanceDlg::SetFields(const std::string& popServer, const std::string& smtpServer)
{
    m_popEdit->setText(QString::fromStdString(popServer));
    m_smtpEdit->setText(QString::fromStdString(smtpServer));
}

std::string AdvanceDlg::PopServer() const
{
    return m_popEdit->text().toStdString();
}

std::string AdvanceDlg::SmtpServer() const
{
    return m_smtpEdit->text().toStdString();
}

void AdvanceDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The skin has two rows; its frame is stretched around the security row
    // below them.
    QImage bg;
    // The skin is loaded on every paint and stretched to the current height, which includes the
    // added rows.
    if (LoadPng(bg, kBackgroundImage)) {
        PremultiplyAlpha(bg);
        layout::DrawStretchedSkin(painter, bg, height());
    }
    QImage input;
    if (LoadPng(input, kInputImage)) {
        PremultiplyAlpha(input);
        // Only the two text boxes get the input frame. The combo boxes draw their own.
        DrawImage(painter, input, layout::kPopFrame.x(), layout::kPopFrame.y());
        DrawImage(painter, input, layout::kSmtpFrame.x(), layout::kSmtpFrame.y());
    }
}

void AdvanceDlg::OnLButtonDown(const QPoint&)
{
    // Presses on the labels also arrive here, since labels pass mouse events through.
    StartDrag();
}

void AdvanceDlg::OnMoving(QRect& proposed, const QPoint&)
{
    // The login window follows first; the panel then takes the proposed place.
    m_login.SendMessage(WM_ADVANCEMOVING, reinterpret_cast<WParam>(&proposed), 0);
}

}  // namespace norvane
