/*
 * Builds and runs the upgrade offer popup. The constructor makes the OK button hidden and connects
 * its click to OnOk. OnInitDialog runs the base initialisation, then creates the title and text
 * labels and shows the button; until it has run, the label pointers are null. SetUpgradeTexts
 * fills the labels, ShowUpgrade displays the popup, and OnOk sends WM_INSTALLUPGRADE to the owner.
 */
#include "ui/CupgradeDlg.h"

#include "platform/Fonts.h"
#include "ui/KeyboardAccess.h"
#include "ui/MailFormat.h"
#include "ui/PopupControls.h"

#include <QLabel>

namespace norvane {

CupgradeDlg::CupgradeDlg(QWidget* parent, WindowBase* owner)
    : PopBaseDlg(parent, owner), m_btnOk(this, kIdOk, EdgeRect(170, 108, 292, 142))
{
    m_btnOk.hide();  // shown by OnInitDialog
    m_btnOk.setObjectName(QStringLiteral("okButton"));
    m_btnOk.SetLabel(QStringLiteral("确定"));
    connect(&m_btnOk, &CTransparentBitmapButton::clicked, this, [this](int) { OnOk(); });
}

CupgradeDlg::~CupgradeDlg() = default;

bool CupgradeDlg::OnInitDialog()
{
    const bool ok = PopBaseDlg::OnInitDialog();
    m_fontBold = SongFont(12, 600);
    m_fontNormal = SongFont(12, 0);
    m_pTitle = CreateStaticText(this, kIdTitle, EdgeRect(35, 8, 225, 20), QStringLiteral(" "), m_fontBold);
    m_pText = CreateStaticText(this, kIdText, EdgeRect(18, 50, 298, 120), QString(), m_fontNormal, QColor(),
                               /*wordWrap=*/true);
    // The same rectangle as in the constructor, set again after the base initialisation.
    m_btnOk.setGeometry(EdgeRect(170, 108, 292, 142));
    m_btnOk.SetImages(QString::fromLatin1(kOkImage), QString::fromLatin1(kOkPressedImage));
    m_btnOk.show();
    m_btnOk.raise();
    // The offer's button comes first: Enter installs, as the OK button does.
    SetTabOrder({&m_btnOk, &m_hideBtn});
    return ok;
}

void CupgradeDlg::SetUpgradeTexts(const QString& title, const QString& text)
{
    SetControlText(m_pTitle, ShortenPopupTitle(title));
    SetControlText(m_pText, text);
}

bool CupgradeDlg::ShowUpgrade()
{
    if (!ShowPopup(kShowDurationMs, kShowFlags))
        return false;
    // Once the popup is shown, the button's area and the button itself are repainted.
    update(m_btnOk.geometry());
    m_btnOk.update();
    return true;
}

void CupgradeDlg::OnOk()
{
    Owner().SendMessage(WM_INSTALLUPGRADE, 0, 0);
}

// The empty body replaces the base's handling, so the proposed rectangle is never changed.
void CupgradeDlg::OnMoving(QRect&, const QPoint&)
{
}

// The OK button has an id but no entry here, so kIdOk gives null like any unknown id.
QWidget* CupgradeDlg::Control(int id) const
{
    switch (id) {
    case kIdTitle: return m_pTitle;
    case kIdText: return m_pText;
    default: return nullptr;
    }
}

QRect CupgradeDlg::ControlRect(int id) const
{
    return norvane::ControlRect(Control(id));
}

QString CupgradeDlg::ControlText(int id) const
{
    return norvane::ControlText(Control(id));
}

}  // namespace norvane
