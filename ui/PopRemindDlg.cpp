/*
 * Shows a reminder with a title and a text in a corner popup. OnInitDialog builds the title and
 * the text box after the base initialisation, SetReminder fills them and redraws, and Control maps
 * the two ids to their widgets for the rectangle and text lookups.
 */
#include "ui/PopRemindDlg.h"

#include "platform/Fonts.h"
#include "ui/MailFormat.h"
#include "ui/PopupControls.h"

#include <QLabel>
#include <QTextEdit>

namespace norvane {

PopRemindDlg::PopRemindDlg(QWidget* parent, WindowBase* owner) : PopBaseDlg(parent, owner)
{
}

PopRemindDlg::~PopRemindDlg() = default;

bool PopRemindDlg::OnInitDialog()
{
    // Unlike the new-mail popup, the base initialisation runs before the controls exist; its
    // result is returned once they are built.
    const bool ok = PopBaseDlg::OnInitDialog();
    m_fontBold = SongFont(12, 600);
    m_fontNormal = SongFont(12, 0);
    m_pTitle = CreateStaticText(this, kIdTitle, EdgeRect(35, 8, 225, 20), QStringLiteral(" "), m_fontBold);
    m_pText = CreateTextBox(this, kIdText, EdgeRect(18, 50, 298, 120), m_fontNormal);
    m_pText->setAccessibleName(QStringLiteral("提醒内容"));
    return ok;
}

void PopRemindDlg::SetReminder(const QString& title, const QString& text)
{
    // The title is shortened before it is shown; the text goes into the box as given.
    SetControlText(m_pTitle, ShortenPopupTitle(title));
    SetControlText(m_pText, text);
    // The texts are transparent, so the window is redrawn: at once while it shows, otherwise
    // later.
    if (isVisible())
        repaint();
    else
        update();
}

QWidget* PopRemindDlg::Control(int id) const
{
    switch (id) {
    case kIdTitle: return m_pTitle;
    case kIdText: return m_pText;
    default: return nullptr;
    }
}

QRect PopRemindDlg::ControlRect(int id) const
{
    // The rectangle the control was created with, which the taller label of a single-line text
    // does not change.
    return norvane::ControlRect(Control(id));
}

QString PopRemindDlg::ControlText(int id) const
{
    return norvane::ControlText(Control(id));
}

}  // namespace norvane
