#pragma once
// The general-purpose reminder popup: a title and a text. The session's
// popup presenter shows every short notice of a running session through it
// (SMS results, login errors, the second-start notice, the upgrade failure):
// SetReminder, then placement in the top slot and ShowPopup.

#include "ui/PopBaseDlg.h"

#include <QFont>
#include <QString>

class QLabel;
class QTextEdit;

namespace norvane {

class PopRemindDlg : public PopBaseDlg {
    Q_OBJECT

public:
    enum : int {
        kIdTitle = 101,  // shares its id with the hide strip
        kIdText = 102,
    };

    explicit PopRemindDlg(QWidget* parent = nullptr, WindowBase* owner = nullptr);
    ~PopRemindDlg() override;

    // The base initialisation, then the title (101) and the text box (102).
    bool OnInitDialog() override;

    // A title of more than 10 characters shows its first 10 and "...".
    void SetReminder(const QString& title, const QString& text);

    // The title (101) or the text box (102); null otherwise.
    QWidget* Control(int id) const;
    QString ControlText(int id) const;
    // The control's rectangle in the layout (where its clicks count).
    QRect ControlRect(int id) const;

    QFont m_fontBold;
    QFont m_fontNormal;

private:
    QTextEdit* m_pText = nullptr;
    QLabel* m_pTitle = nullptr;
};

}  // namespace norvane
