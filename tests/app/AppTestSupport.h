#pragma once
// Shared pieces of the notifier's window tests: one QApplication per
// executable, a private data directory per test, message boxes and browser
// openings recorded instead of shown, the network state forced, a tray
// present unless a test says otherwise, and waiting that keeps the event
// loop running.

#include "app/NorvaneClientDlg.h"
#include "app/Notifier.h"
#include "app/PopupPresenter.h"
#include "app/SessionController.h"
#include "app/SessionMenu.h"
#include "app/TrayPresenter.h"
#include "platform/TrayIcon.h"
#include "platform/MessageBox.h"
#include "platform/Network.h"
#include "platform/Shell.h"
#include "platform/Skin.h"
#include "services/HttpClient.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Settings.h"
#include "tests/app/FakePop3.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {

// One QApplication for the whole executable.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "norvane_app_test";
        static char* argv[] = {name, nullptr};
        // No desktop session bus: nothing a test does reaches the user's
        // notifications (tests that need a bus start their own).
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvane-test-bus", 1);
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        HttpGlobalInit();
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Receives the pages the program hands to the browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    std::vector<std::string> Urls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_urls;
    }

public slots:
    void Open(const QUrl& url)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_urls.push_back(url.toString().toStdString());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_urls;
};

struct Box {
    std::string title;
    std::string text;
};

// A test with its own APPDATA, a recorded browser and recorded message
// boxes, the network up, and short HTTP time-outs.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvane-app-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ::setenv("APPDATA", m_root.c_str(), 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "NORVANE_NETWORK_STATE"})
            ::unsetenv(name);
        if (const char* source = std::getenv("NORVANE_SOURCE_DIR"))
            SetSkinRoot(std::string(source) + "/res");
        SetNetworkStateOverride(true);
        TrayIcon::SetSystemTrayOverride(true);
        SetMessageBoxHook([this](const QString& title, const QString& text, unsigned) {
            m_boxes.push_back({title.toStdString(), text.toStdString()});
            return kIdOk;
        });
        SetUrlOpenHook([this](const QString& url) {
            m_browser.Open(QUrl(url, QUrl::StrictMode));
            return true;
        });
        HttpTimeouts t;
        t.connect = 5;
        t.lowSpeedTime = 5;
        t.total = 20;
        SetHttpTimeouts(t);
    }

    void TearDown() override
    {
        m_notifier.reset();
        // Windows deleted later (the SMS window) go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetUrlOpenHook({});
        SetMessageBoxHook({});
        SetNetworkStateOverride(std::nullopt);
        TrayIcon::SetSystemTrayOverride(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // Settings with the values every test needs; callers adjust them.
    static Settings BaseSettings()
    {
        Settings s;
        s.kelvoDomain = "kelvo.test";
        s.orvikDomain = "orvik.test";
        s.popDomains = {"p1.test", "p2.test", "p3.test", "kelvo.test", "p5.test",
                        "p6.test", "p7.test", "p8.test", "p9.test"};
        s.popEntry4Host = "127.0.0.1";
        s.orvikEnterprisePopHost = "127.0.0.1";
        s.databaseKey = "K3yD4t4b";
        s.phonePrefixes = {"134", "135", "136", "137", "138"};
        s.orvikRegisterUrl = "http://reg.orvik.test/register";
        s.kelvoRegisterUrl = "http://reg.kelvo.test/register";
        return s;
    }

    // BaseSettings aimed at the shared fake POP3 server, reset for this test.
    static Settings FakePop3Settings()
    {
        SharedFakePop3().Reset();
        Settings s = BaseSettings();
        s.pop3Port = SharedFakePop3().Port();
        return s;
    }

    // The notifier as the program creates it (Init run); its login window.
    CNorvaneClientDlg& MakeWindow(const Settings& settings)
    {
        m_notifier = std::make_unique<Notifier>(settings);
        m_notifier->Init();
        return m_notifier->Login();
    }

    Notifier& App() const { return *m_notifier; }
    SessionController& Session() const { return m_notifier->Session(); }
    PopupPresenter& Popups() const { return m_notifier->Popups(); }
    SessionMenu& Menu() const { return m_notifier->Menu(); }
    TrayPresenter* TrayP() const { return m_notifier->Tray(); }
    TrayIcon* Tray() const { return m_notifier->Tray()->Tray(); }
    QString TrayTip() const { return m_notifier->Tray()->Tip(); }
    void Command(int id) const { m_notifier->Command(id); }

    // Remembers an account as an earlier run would have.
    void RememberAccount(const Settings& settings, const std::string& user, const std::string& pwd, int savePwd,
                         int autoLogin, const std::string& pop = "", const std::string& smtp = "")
    {
        SqliteTable table(DatabasePath(), kLoginMailTable);
        ASSERT_EQ(table.Open(kCreateLoginMailTable, settings.databaseKey), 0);
        ASSERT_EQ(table.InsertLoginAccoutToDB(user, pwd, pop, smtp, "20240101", "120000", savePwd, autoLogin), 0);
    }

    struct StoredAccount {
        bool found = false;
        std::string pwd, pop, smtp;
        int savePwd = 0, autoLogin = 0;
    };
    StoredAccount LoadStored(const Settings& settings, const std::string& user)
    {
        StoredAccount a;
        SqliteTable table(DatabasePath(), kLoginMailTable);
        if (table.Open(kCreateLoginMailTable, settings.databaseKey) == 0)
            a.found = table.LoadAccount(user, a.pwd, a.savePwd, a.autoLogin, a.pop, a.smtp);
        return a;
    }

    // Runs the event loop until `done` or `timeoutMs`.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(done, timeoutMs);
    }
    // Runs the event loop for a while (lets queued work happen, or not).
    static void Pump(int ms) { QTest::qWait(ms); }

    std::string m_root;
    std::vector<Box> m_boxes;
    UrlRecorder m_browser;
    std::unique_ptr<Notifier> m_notifier;
};

}  // namespace norvane::test
