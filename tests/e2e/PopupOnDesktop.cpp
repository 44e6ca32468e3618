// norvane-popup-on-desktop: starts the way NorvaneClient starts (the Qt
// platform chosen from the session first), announces one mail in the
// new-mail popup as the main window does, and reports where it went:
//   platform <name>
//   rect <x> <y> <width> <height>
// after saving the popup's own picture to the file named by argv[1]. A line
// "retract" on standard input retracts it as the main window's timer does;
// a second later it reports
//   retracted <visible 0|1> <x> <y> <width> <height>
// It stays up until it is ended (at most a minute) so that the desktop can
// be photographed.

#include "platform/Fonts.h"
#include "platform/PlatformChoice.h"
#include "platform/Screen.h"
#include "support/Settings.h"
#include "ui/PopNewMailDlg.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[])
{
    norvane::ApplyQtPlatformChoice();
    QApplication app(argc, argv);
    norvane::InstallFontSubstitutions();
    const QString picture = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    norvane::Settings settings;
    norvane::WindowBase owner;
    norvane::PopNewMailDlg popup(settings, nullptr, &owner);
    popup.Create();

    norvane::MailSummary mail;
    mail.frommail = "sender@kelvo.example";
    mail.frommailname = "发件人";
    mail.date = "2026-12-16 09:30";
    mail.subject = "桌面测试邮件";
    mail.mailbody = "新邮件提醒出现在屏幕右侧。";
    popup.m_mails = {mail};
    popup.m_nTotal = 1;
    popup.m_nCurrent = 1;
    popup.ShowPage(1, 1, popup.m_mails);
    popup.PlaceInSlot(norvane::ScreenHeight() / 2 - 73, false);
    popup.ShowPopup(300, norvane::kAwBlend | norvane::kAwHorNegative);
    popup.RedrawTexts();

    QTimer::singleShot(1000, &popup, [&] {
        popup.FinishAnimation();
        if (!picture.isEmpty())
            popup.grab().save(picture);
        const QRect r = popup.WindowRect();
        std::printf("platform %s\nrect %d %d %d %d\n", qPrintable(QGuiApplication::platformName()), r.x(), r.y(),
                    r.width(), r.height());
        std::fflush(stdout);
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &popup, [&] {
        char line[64] = {};
        const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        if (std::strncmp(line, "retract", 7) != 0)
            return;
        popup.SlideToEdge();
        QTimer::singleShot(1000, &popup, [&] {
            const QRect r = popup.WindowRect();
            std::printf("retracted %d %d %d %d %d\n", popup.isVisible() ? 1 : 0, r.x(), r.y(), r.width(),
                        r.height());
            std::fflush(stdout);
        });
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
