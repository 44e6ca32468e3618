#pragma once
// The corner popup that offers a newer version: a title, a text and an OK
// button that asks the owner to install (WM_INSTALLUPGRADE). It shares
// the popup base's look, hide strip and retracting, but dragging it to the
// screen edge does not dock it. Enter on the popup is the OK button.

#include "ui/PopBaseDlg.h"
#include "ui/TransparentBitmapButton.h"
#include "ui/WindowMessages.h"

#include <QFont>
#include <QString>

class QLabel;

namespace norvane {

class CupgradeDlg : public PopBaseDlg {
    Q_OBJECT

public:
    enum : int {
        kIdOk = 1,
        kIdTitle = 2,
        kIdText = 3,
    };
    static constexpr int kShowDurationMs = 300;
    static constexpr unsigned kShowFlags = kAwBlend | kAwSlide | kAwHorNegative;  // 0xC0002
    static constexpr char kOkImage[] = "res//ok_normal.png";
    static constexpr char kOkPressedImage[] = "res//ok_press.png";

    explicit CupgradeDlg(QWidget* parent = nullptr, WindowBase* owner = nullptr);
    ~CupgradeDlg() override;

    // The base initialisation, then the title (2), the text (3) and the OK
    // button (1).
    bool OnInitDialog() override;

    // A title of more than 10 characters shows its first 10 and "...".
    void SetUpgradeTexts(const QString& title, const QString& text);
    // ShowPopup(300, blend + slide + right to left); true when it faded in.
    bool ShowUpgrade();
    // The OK button's command: asks the owner to install; the popup stays.
    void OnOk();

    // The title (2) or the text (3); null otherwise.
    QWidget* Control(int id) const;
    QString ControlText(int id) const;
    // The control's rectangle in the layout (where its clicks count).
    QRect ControlRect(int id) const;

    CTransparentBitmapButton m_btnOk;
    QFont m_fontBold;
    QFont m_fontNormal;

protected:
    // Dragging never docks this popup.
    void OnMoving(QRect& proposed, const QPoint& cursor) override;
    void OnEnterKey() override { OnOk(); }

private:
    QLabel* m_pText = nullptr;
    QLabel* m_pTitle = nullptr;
};

}  // namespace norvane
