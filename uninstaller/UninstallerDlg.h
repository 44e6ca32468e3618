#pragma once
// The confirmation dialog of the Uninstaller.

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QString>

#include "uninstaller/Uninstall.h"

class QLabel;
class QPushButton;

// What the Uninstaller says when it has finished.
inline const QString kUninstallDoneText = QStringLiteral("Norvane 已卸载完成。");
inline const QString kUninstallIncompleteText = QStringLiteral("Norvane 的数据已删除，但程序文件未能删除。");

// Dialog units of the dialog font, as the layout is given in them.
struct DialogUnits {
    int baseX;
    int baseY;
    int X(int du) const { return (du * baseX + 2) / 4; }
    int Y(int du) const { return (du * baseY + 4) / 8; }
};

// The dialog font: 9 points in a family that has the Chinese texts.
QFont DialogFont();
DialogUnits DialogUnitsOf(const QFont& font);

// The application icon; a stock icon where the theme has none.
QIcon ApplicationIcon();

class CUninstallerDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int IDD = 102;
    static constexpr unsigned IDM_ABOUTBOX = 0x0010;

    explicit CUninstallerDlg(QWidget* parent = nullptr,
                             norvane::uninstaller::UninstallPlaces places =
                                 norvane::uninstaller::UninstallPlaces::ForThisProgram());

    // A command of the window menu: IDM_ABOUTBOX and the 15 after it open
    // the about box; others are not ours.
    void OnSysCommand(unsigned nID);

public slots:
    // "确定": closes the dialog, then removes the notifier's data unless the
    // notifier is running.
    void OnUninstall();

private:
    void OnInitDialog();

    norvane::uninstaller::UninstallPlaces m_places;
};
