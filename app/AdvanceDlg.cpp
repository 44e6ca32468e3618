#include "app/AdvanceDlg.h"

#include "app/AppMessages.h"
#include "app/LoginLayout.h"
#include "platform/Fonts.h"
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

}  // namespace

AdvanceDlg::AdvanceDlg(WindowBase* login)
    : WindowBase(login, Qt::Tool | Qt::FramelessWindowHint), m_login(login ? login->Handle() : WindowHandle())
{
    setObjectName("advanceDlg");
    QImage bg;
    if (LoadPng(bg, kBackgroundImage))
        resize(bg.size());
    else
        resize(330, 92);
    m_popLabel = MakeLabel(this, QString::fromUtf8("POP3服务器："), layout::kPopLabel, "popLabel");
    m_popEdit = MakeEdit(this, layout::kPopBox, "popServer");
    m_smtpLabel = MakeLabel(this, QString::fromUtf8("SMTP服务器："), layout::kSmtpLabel, "smtpLabel");
    m_smtpEdit = MakeEdit(this, layout::kSmtpBox, "smtpServer");
    hide();
}

void AdvanceDlg::ClearFields()
{
    m_popEdit->setText(QString());
    m_smtpEdit->setText(QString());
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
