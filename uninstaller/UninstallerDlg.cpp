/*
 * Builds the confirmation dialog, sized in dialog units of a 9-point font that has the Chinese
 * texts, and runs the removal when the user confirms. 确定 leads to OnUninstall and 取消 rejects.
 * OnUninstall closes the dialog, runs RunUninstall with the places given at construction, and
 * reports the outcome in a parentless message box. The about box opens from the dialog's context
 * menu through OnSysCommand.
 */
#include "uninstaller/UninstallerDlg.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

#include "uninstaller/AboutDlg.h"
#include "uninstaller/MessageBox.h"

using namespace norvane::uninstaller;

QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("sans-serif")});
    font.setPointSize(9);
    return font;
}

DialogUnits DialogUnitsOf(const QFont& font)
{
    QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters give twice the average character width per 26, and halving with +1 rounds it.
    // For example, an advance of 364 gives 364/26 = 14, then (14+1)/2 = 7; baseY is the full line
    // height.
    return DialogUnits{(width / 26 + 1) / 2, fm.height()};
}

QIcon ApplicationIcon()
{
    QIcon icon = QApplication::windowIcon();
    // A non-null icon that reports no sizes counts as unset, so the theme's norvane icon, or else
    // the stock trash icon, is used instead.
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        return icon;
    return QIcon::fromTheme(QStringLiteral("norvane"), QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
}

CUninstallerDlg::CUninstallerDlg(QWidget* parent, UninstallPlaces places)
    : QDialog(parent), m_places(std::move(places))
{
    OnInitDialog();
}

void CUninstallerDlg::OnInitDialog()
{
    setObjectName(QStringLiteral("CUninstallerDlg"));
    setWindowTitle(QStringLiteral("Norvane"));
    setFont(DialogFont());
    const DialogUnits du = DialogUnitsOf(font());

    auto* prompt = new QLabel(QStringLiteral("您好！您即将卸载Norvane，请确认是否卸载？"), this);
    prompt->setObjectName(QStringLiteral("promptLabel"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setMinimumSize(du.X(142), du.Y(8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    // With baseX 7 and baseY 16, each button is at least (50*7+2)/4 = 88 by (14*16+4)/8 = 28
    // pixels.
    ok->setMinimumSize(du.X(50), du.Y(14));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setMinimumSize(du.X(50), du.Y(14));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addSpacing(du.X(7));
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.X(12), du.Y(15), du.X(4), du.Y(1));
    layout->addWidget(prompt);
    layout->addSpacing(du.Y(15));
    layout->addLayout(buttons);
    // The layout pins the dialog to its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumSize(du.X(175), du.Y(53));

    connect(ok, &QPushButton::clicked, this, &CUninstallerDlg::OnUninstall);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The window menu belongs to the window manager here; the about entry
    // sits in the dialog's own context menu instead.
    auto* about = new QAction(QStringLiteral("关于 Uninstaller(&A)..."), this);
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(ApplicationIcon());
}

void CUninstallerDlg::OnSysCommand(unsigned nID)
{
    // The low four bits are ignored: 0x0013 & 0xFFF0 gives 0x0010 and opens the about box, while
    // other ids do nothing.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    }
}

void CUninstallerDlg::OnUninstall()
{
    // done hides the dialog, but exec returns only after this slot does. RunUninstall therefore
    // runs synchronously here, and its message boxes get no parent.
    done(QDialog::Accepted);  // the steps below still run before the program ends
    switch (RunUninstall(m_places)) {
    case UninstallOutcome::NotifierRunning:
        ShowMessageBox(nullptr, QStringLiteral("Norvane 正在运行，请退出后重试!"), QStringLiteral("提醒"),
                       QMessageBox::Warning);
        break;
    case UninstallOutcome::ScriptFailed:
        ShowMessageBox(nullptr, kUninstallIncompleteText, QStringLiteral("提醒"), QMessageBox::Warning);
        break;
    case UninstallOutcome::Done:
    case UninstallOutcome::NoDataDir:
        // The user is told it is over rather than left with a window that
        // just vanished.
        ShowMessageBox(nullptr, kUninstallDoneText, QStringLiteral("提醒"), QMessageBox::Information);
        break;
    // Nothing was changed and nothing is reported; the dialog simply closes.
    case UninstallOutcome::NoProcessList:
        break;
    }
}
