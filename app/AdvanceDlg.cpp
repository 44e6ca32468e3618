#include "app/AdvanceDlg.h"

#include "app/AppMessages.h"
#include "app/LoginLayout.h"
#include "platform/Fonts.h"
#include "ui/KeyboardAccess.h"
#include "ui/PngUtil.h"

#include <QPainter>

namespace norvane {

namespace {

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

// The combo's rows in this order; the item data is the Pop3Security value.
constexpr struct {
    const char* text;
    Pop3Security security;
} kSecurityItems[] = {
    {"SSL/TLS", Pop3Security::kTls},
    {"STARTTLS", Pop3Security::kStartTls},
    {"不加密", Pop3Security::kPlain},
};

int SecurityIndex(Pop3Security security)
{
    for (int i = 0; i < 3; ++i)
        if (kSecurityItems[i].security == security)
            return i;
    return -1;
}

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
    if (!login)
        return;
    const WindowHandle handle = login->Handle();
    SetDialogKeys(
        &panel, [handle] { handle.PostMessage(WM_COMMAND, IDOK_ENTER); },
        [login] {
            login->raise();
            login->activateWindow();
        });
}

}  // namespace

AdvanceDlg::AdvanceDlg(WindowBase* login)
    : WindowBase(login, Qt::Tool | Qt::FramelessWindowHint), m_login(login ? login->Handle() : WindowHandle())
{
    setObjectName("advanceDlg");
    QImage bg;
    if (LoadPng(bg, kBackgroundImage))
        resize(bg.width(), bg.height() + layout::kSecurityRowHeight);
    else
        resize(330, 92 + layout::kSecurityRowHeight);
    m_nBackgroundHeight = height() - layout::kSecurityRowHeight;
    m_popLabel = MakeLabel(this, QString::fromUtf8("POP3服务器："), layout::kPopLabel, "popLabel");
    m_popEdit = MakeEdit(this, layout::kPopBox, "popServer");
    m_smtpLabel = MakeLabel(this, QString::fromUtf8("SMTP服务器："), layout::kSmtpLabel, "smtpLabel");
    m_smtpEdit = MakeEdit(this, layout::kSmtpBox, "smtpServer");
    m_securityLabel = MakeLabel(this, QString::fromUtf8("安全连接："), layout::kSecurityLabel, "securityLabel");
    m_securityBox = new QComboBox(this);
    m_securityBox->setObjectName("popSecurity");
    m_securityBox->setGeometry(layout::kSecurityBox);
    m_securityBox->setFont(SongFont(12));
    for (const auto& item : kSecurityItems)
        m_securityBox->addItem(QString::fromUtf8(item.text), static_cast<int>(item.security));
    // Shown while nothing is chosen and the rules decide.
    m_securityBox->setPlaceholderText(QString::fromUtf8("自动"));
    m_securityBox->setCurrentIndex(-1);
    connect(m_securityBox, &QComboBox::activated, this, [this](int) { m_bSecurityChosen = true; });
    // Until the user chooses, a typed server shows its default: SSL/TLS.
    connect(m_popEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_bSecurityChosen)
            m_securityBox->setCurrentIndex(text.isEmpty() ? -1 : SecurityIndex(Pop3Security::kTls));
    });
    hide();
    SetUpKeyboardAccess(*this, login);
}

void AdvanceDlg::ClearFields()
{
    m_popEdit->setText(QString());
    m_smtpEdit->setText(QString());
    SetSecurity(std::nullopt);
}

std::optional<Pop3Security> AdvanceDlg::Security() const
{
    if (!m_bSecurityChosen || m_securityBox->currentIndex() < 0)
        return std::nullopt;
    return static_cast<Pop3Security>(m_securityBox->currentData().toInt());
}

void AdvanceDlg::SetSecurity(std::optional<Pop3Security> security)
{
    m_bSecurityChosen = security.has_value();
    m_securityBox->setCurrentIndex(security ? SecurityIndex(*security) : -1);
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
    // The skin has two rows; the security row below continues its colour.
    QImage bg;
    if (LoadPng(bg, kBackgroundImage) && bg.height() > 1)
        painter.fillRect(0, m_nBackgroundHeight - 2, width(), height() - m_nBackgroundHeight + 2,
                         bg.pixelColor(bg.width() / 2, bg.height() - 3));
    DrawSkinImage(painter, kBackgroundImage, 0, 0);
    QImage input;
    if (LoadPng(input, kInputImage)) {
        PremultiplyAlpha(input);
        DrawImage(painter, input, layout::kPopFrame.x(), layout::kPopFrame.y());
        DrawImage(painter, input, layout::kSmtpFrame.x(), layout::kSmtpFrame.y());
    }
}

void AdvanceDlg::OnLButtonDown(const QPoint&)
{
    StartDrag();
}

void AdvanceDlg::OnMoving(QRect& proposed, const QPoint&)
{
    // The login window follows first; the panel then takes the proposed place.
    m_login.SendMessage(WM_ADVANCEMOVING, reinterpret_cast<WParam>(&proposed), 0);
}

}  // namespace norvane
