// norvane-demo-shots: the demo's helper for scripts/run.
//
//   norvane-demo-shots seed --settings FILE --accounts FILE
//       Remembers the demo accounts (lines "address password") with their
//       passwords, so that the login window offers them; the first line
//       comes first. The IMAP demo account is remembered with 收信协议 IMAP
//       and the demo's IMAP server (over TLS) from the settings' folder.
//   norvane-demo-shots shots --settings FILE --out DIR [--timeout SECONDS]
//                            [--add ADDRESS]
//       Signs in through the login window like a user would (the first
//       account offered other than --add's, its remembered password, the
//       login button) and
//       saves what the notifier shows: the login window, the login window
//       with its advanced panel open (安全连接 on 自动, naming what it stands
//       for), the new-mail popup and the news popup. With --add it then
//       adds that account (添加账户, picked from the accounts offered) and
//       saves the login window adding it and the popup that merges the mail
//       of both: its first page and the first page of the other account.
//
// The data directory is APPDATA's, as for NorvaneClient; scripts/run points
// it at a folder of the demo.

#include "app/AccountSession.h"
#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "app/NorvaneClientDlg.h"
#include "app/Notifier.h"
#include "app/PopupPresenter.h"
#include "app/SessionController.h"
#include "mail/Pop3Tls.h"
#include "platform/Fonts.h"
#include "services/HttpClient.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Settings.h"
#include "tools/demo/DemoState.h"
#include "ui/NewsDlg.h"
#include "ui/PopNewMailDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <functional>
#include <string>

namespace {

using norvane::CNorvaneClientDlg;
using norvane::Notifier;

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

bool Save(QWidget* widget, const QString& path)
{
    if (auto* base = qobject_cast<norvane::WindowBase*>(widget))
        base->FinishAnimation();
    QCoreApplication::processEvents();
    const QPixmap shot = widget->grab();
    if (shot.isNull() || !shot.save(path, "PNG")) {
        std::fprintf(stderr, "norvane-demo-shots: cannot save %s\n", qPrintable(path));
        return false;
    }
    std::printf("  %s\n", qPrintable(path));
    return true;
}

// The login window with the advanced panel docked under it, as one picture.
bool SaveWithPanel(CNorvaneClientDlg& window, const QString& path)
{
    QWidget* panel = window.Advance();
    QCoreApplication::processEvents();
    const QPixmap top = window.grab();
    const QPixmap bottom = panel->grab();
    if (top.isNull() || bottom.isNull())
        return false;
    QImage shot(std::max(top.width(), bottom.width()), top.height() + bottom.height() - 1,
                QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    {
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, top);
        painter.drawPixmap(0, top.height() - 1, bottom);
    }
    if (!shot.save(path, "PNG")) {
        std::fprintf(stderr, "norvane-demo-shots: cannot save %s\n", qPrintable(path));
        return false;
    }
    std::printf("  %s\n", qPrintable(path));
    return true;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: norvane-demo-shots seed --settings FILE --accounts FILE\n"
                 "       norvane-demo-shots shots --settings FILE --out DIR [--timeout SECONDS] [--add ADDRESS]\n");
    return 2;
}

// Lines "address password"; '#' starts a comment.
std::vector<std::pair<std::string, std::string>> ReadAccounts(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> accounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string address, password;
        if (fields >> address >> password)
            accounts.emplace_back(address, password);
    }
    return accounts;
}

int Seed(const norvane::Settings& settings, const std::string& settingsPath, const std::string& accountsPath)
{
    const auto accounts = ReadAccounts(accountsPath);
    if (accounts.empty()) {
        std::fprintf(stderr, "norvane-demo-shots: no accounts in %s\n", accountsPath.c_str());
        return 1;
    }
    // The IMAP ports live beside the settings, in the demo's state folder.
    norvane::demo::DemoState state;
    std::string error;
    const std::string stateDir = QFileInfo(QString::fromStdString(settingsPath)).absolutePath().toStdString();
    const std::string imapServer =
        norvane::demo::LoadDemoState(stateDir, state, error) == 0 ? norvane::demo::ImapServerOf(state) : std::string();
    norvane::SqliteTable table(norvane::DatabasePath(), norvane::kLoginMailTable);
    if (table.Open(norvane::kCreateLoginMailTable, settings.databaseKey) != 0) {
        std::fprintf(stderr, "norvane-demo-shots: cannot open %s\n", norvane::DatabasePath().c_str());
        return 1;
    }
    // The newest row is offered first: insert the first account last.
    for (auto it = accounts.rbegin(); it != accounts.rend(); ++it) {
        const bool imap = it->first == norvane::demo::kImapAccount && !imapServer.empty();
        std::string pwd, pop, smtp;
        int savePwd = 0, autoLogin = 0;
        if (table.LoadAccount(it->first, pwd, savePwd, autoLogin, pop, smtp))
            continue;  // the user's own choices for it stay
        if (table.InsertLoginAccoutToDB(it->first, it->second, imap ? imapServer : "", "", "", "", 1, 0) != 0) {
            std::fprintf(stderr, "norvane-demo-shots: cannot remember %s\n", it->first.c_str());
            return 1;
        }
        if (imap && (table.SetProtocol(it->first, norvane::AccountSession::kProtocolImap) != 0 ||
                     table.SetPopSecurity(it->first, static_cast<int>(norvane::Pop3Security::kTls)) != 0)) {
            std::fprintf(stderr, "norvane-demo-shots: cannot remember %s over IMAP\n", it->first.c_str());
            return 1;
        }
    }
    return 0;
}

// 添加账户 with a remembered account; the merged popup's pages of both
// accounts saved. The number of shots that failed.
int AddAccount(Notifier& notifier, const std::string& address, const QString& out, int timeoutMs)
{
    CNorvaneClientDlg& window = notifier.Login();
    norvane::SessionController& session = notifier.Session();
    norvane::PopupPresenter& popups = notifier.Popups();
    norvane::PopNewMailDlg* popup = popups.NewMailDlg();
    // What the first account announced; the merge is the batch that holds
    // mail of both.
    const auto merged = [&] {
        const auto& mails = popup->m_mails;
        return popup->isVisible() && std::any_of(mails.begin(), mails.end(), [&](const auto& m) {
                   return m.account == address;
               }) && std::any_of(mails.begin(), mails.end(), [&](const auto& m) { return m.account != address; });
    };

    notifier.Command(norvane::ID_ADDACCOUNT);
    WaitFor([] { return false; }, 200);
    QComboBox* accounts = window.AccountBox();
    const int index = accounts->findText(QString::fromStdString(address));
    if (index < 0) {
        std::fprintf(stderr, "norvane-demo-shots: %s is not offered to add; run the seed step first\n",
                     address.c_str());
        return 1;
    }
    accounts->setCurrentIndex(index);
    window.OnAccountSelChange();
    WaitFor([] { return false; }, 100);
    int failures = Save(&window, out + "/add-account.png") ? 0 : 1;
    window.OnCommand(norvane::IDC_LOGIN);
    const auto signedIn = [&] {
        const norvane::AccountSession* a = session.Account(address);
        return a && a->IsSignedIn();
    };
    WaitFor([&] {
        const norvane::AccountSession* a = session.Account(address);
        return !a || a->IsSignedIn() || !a->IsSignInRunning();
    }, timeoutMs);
    if (!signedIn()) {
        std::fprintf(stderr, "norvane-demo-shots: adding %s failed: %s\n", address.c_str(),
                     popups.LastReminderText().c_str());
        return failures + 1;
    }
    const bool imap = session.Account(address)->Protocol() == norvane::AccountSession::kProtocolImap;
    std::printf("norvane-demo-shots: added %s over %s; watching %zu accounts\n", address.c_str(),
                imap ? "IMAP" : "POP3", session.SessionAccounts().size());
    if (!WaitFor(merged, timeoutMs)) {
        std::fprintf(stderr, "norvane-demo-shots: no popup with the mail of both accounts within %d s\n",
                     timeoutMs / 1000);
        return failures + 1;
    }
    std::printf("norvane-demo-shots: the merged popup, newest first:\n");
    for (const auto& m : popup->m_mails)
        std::printf("    %-22s %s  %s\n", m.account.c_str(), m.date.c_str(), m.subject.c_str());
    if (!Save(popup, out + "/merged-popup.png"))
        ++failures;
    // The first page of the other account, as a user paging on sees it.
    const std::string first = popup->m_mails.front().account;
    while (popup->m_nCurrent < popup->m_nTotal &&
           popup->m_mails[static_cast<size_t>(popup->m_nCurrent - 1)].account == first)
        popup->OnNextMail();
    popup->RedrawTexts();
    if (!Save(popup, out + "/merged-popup-page" + QString::number(popup->m_nCurrent) + ".png"))
        ++failures;
    return failures;
}

int Shots(const norvane::Settings& settings, const QString& out, int timeoutSeconds, const std::string& added)
{
    QDir().mkpath(out);
    int failures = 0;
    Notifier notifier(settings);
    notifier.Init();
    notifier.ShowAtStart();
    CNorvaneClientDlg& window = notifier.Login();
    norvane::SessionController& session = notifier.Session();
    norvane::PopupPresenter& popups = notifier.Popups();
    WaitFor([] { return false; }, 300);  // let the window settle and paint

    // What a newcomer does: pick the first account offered (its password is
    // remembered) and press the login button.
    QComboBox* accounts = window.AccountBox();
    if (accounts->count() == 0) {
        std::fprintf(stderr, "norvane-demo-shots: no account is offered; run the seed step first\n");
        session.ExitProgram();
        return 1;
    }
    // The first one offered other than the account to add: after an
    // earlier run that one, signed in last, comes first.
    int first = 0;
    while (first + 1 < accounts->count() && accounts->itemText(first).toStdString() == added)
        ++first;
    accounts->setCurrentIndex(first);
    window.OnAccountSelChange();
    WaitFor([] { return false; }, 100);
    std::printf("norvane-demo-shots: screenshots in %s\n", qPrintable(out));
    if (!Save(&window, out + "/login-window.png"))
        ++failures;
    // 高级 open: 安全连接 shows 自动 with what it stands for.
    window.OnCommand(norvane::IDC_ADVANCE);
    WaitFor([] { return false; }, 100);
    std::printf("norvane-demo-shots: 安全连接 shows %s\n",
                qPrintable(window.Advance()->SecurityBox()->currentText()));
    if (!window.Advance()->isVisible() || !SaveWithPanel(window, out + "/login-advanced.png"))
        ++failures;
    window.OnCommand(norvane::IDC_ADVANCE);

    window.OnCommand(norvane::IDC_LOGIN);
    const int timeoutMs = timeoutSeconds * 1000;
    WaitFor([&] { return session.IsLoggedIn() || !session.IsSignInRunning(); }, timeoutMs);
    if (!session.IsLoggedIn()) {
        std::fprintf(stderr, "norvane-demo-shots: sign-in failed: %s\n", popups.LastReminderText().c_str());
        session.ExitProgram();
        return 1;
    }
    {
        // How the sign-in was protected, as remembered with the account.
        norvane::SqliteTable table(norvane::DatabasePath(), norvane::kLoginMailTable);
        int security = -1;
        if (table.Open(norvane::kCreateLoginMailTable, settings.databaseKey) == 0)
            table.GetPopSecurity(session.Current().user, security);
        std::printf("norvane-demo-shots: signed in as %s over %s\n", session.Current().user.c_str(),
                    security >= 0 ? norvane::Pop3SecurityName(static_cast<norvane::Pop3Security>(security)) : "?");
    }
    if (WaitFor([&] { return popups.NewMailDlg()->isVisible(); }, timeoutMs)) {
        if (!Save(popups.NewMailDlg(), out + "/new-mail-popup.png"))
            ++failures;
    } else {
        std::fprintf(stderr, "norvane-demo-shots: no new-mail popup within %d s\n", timeoutSeconds);
        ++failures;
    }
    if (WaitFor([&] { return popups.NewsPopup()->isVisible(); }, timeoutMs)) {
        if (!Save(popups.NewsPopup(), out + "/news-popup.png"))
            ++failures;
    } else {
        std::fprintf(stderr, "norvane-demo-shots: no news popup within %d s\n", timeoutSeconds);
        ++failures;
    }
    if (!added.empty())
        failures += AddAccount(notifier, added, out, timeoutMs);
    session.ExitProgram();
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];

    std::string settingsPath, accountsPath, outDir, added;
    int timeoutSeconds = 60;
    for (int i = 2; i < argc; ++i) {
        auto next = [&](std::string& value) {
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        std::string value;
        if (!std::strcmp(argv[i], "--settings") && next(settingsPath)) continue;
        if (!std::strcmp(argv[i], "--accounts") && next(accountsPath)) continue;
        if (!std::strcmp(argv[i], "--out") && next(outDir)) continue;
        if (!std::strcmp(argv[i], "--add") && next(added)) continue;
        if (!std::strcmp(argv[i], "--timeout") && next(value)) {
            timeoutSeconds = std::max(5, std::atoi(value.c_str()));
            continue;
        }
        return Usage();
    }
    if (settingsPath.empty())
        return Usage();
    norvane::Settings settings;
    if (norvane::LoadSettingsFile(settingsPath, settings) != 0) {
        std::fprintf(stderr, "norvane-demo-shots: cannot read %s\n", settingsPath.c_str());
        return 1;
    }
    if (mode == "seed" && !accountsPath.empty())
        return Seed(settings, settingsPath, accountsPath);
    if (mode != "shots" || outDir.empty())
        return Usage();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    norvane::InstallFontSubstitutions();
    norvane::HttpGlobalInit();
    norvane::SetHttpTimeouts(norvane::HttpTimeoutsFromSettings(settings));
    norvane::SetHttpCaFile(settings.caFile);
    return Shots(settings, QString::fromStdString(outDir), timeoutSeconds, added);
}
