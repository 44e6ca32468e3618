/*
 * Builds the Uninstaller's about box, with the icon, the version text and an OK button in one row.
 * All spacing and sizes are in dialog units of the dialog's own font, and the size is fixed by the
 * layout.
 */
#include "uninstaller/AboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "uninstaller/UninstallerDlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("关于 Uninstaller"));
    setFont(DialogFont());
    // The font is set first because dialog units are measured from it, so every spacing and
    // minimum size below follows it.
    const DialogUnits du = DialogUnitsOf(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));

    auto* version = new QLabel(QStringLiteral("Uninstaller，1.0 版"), this);
    version->setObjectName(QStringLiteral("versionLabel"));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    // As the default button, Enter accepts the dialog.
    ok->setDefault(true);
    ok->setMinimumSize(du.X(50), du.Y(14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(du.X(7));
    row->addWidget(version, 1);
    row->addSpacing(du.X(7));
    row->addWidget(ok, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(7));
    layout->addLayout(row);
    // SetFixedSize gives the window the layout's size hint and stops the user resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowIcon(ApplicationIcon());
}
