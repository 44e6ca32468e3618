// The watches that replace polling: the network through the kernel's route
// notices, the tray through the desktop's signals on a private session bus.
// Nothing here waits on a clock: each case waits for the signal itself.

#include "platform/Network.h"
#include "platform/TrayIcon.h"
#include "tests/fixtures/SecretServiceBus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

namespace norvane {
namespace {

// A QApplication and a session bus of the test's own, before anything talks
// D-Bus.
class WatchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start(false)) << m_bus.LastError();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str(), 1);
        static int argc = 1;
        static char name[] = "norvane_watch_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_bus.Stop();
    }

private:
    test::SecretServiceBus m_bus;
    std::unique_ptr<QApplication> m_app;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WatchEnvironment);

TEST(NetworkWatch, OverrideIsFollowedAtOnceAndOnlyChangesAreTold)
{
    SetNetworkStateOverride(true);
    NetworkWatch watch;
    EXPECT_TRUE(watch.IsUp());
    QSignalSpy spy(&watch, &NetworkWatch::changed);

    SetNetworkStateOverride(false);
    ASSERT_EQ(spy.count(), 1) << "told within the call, no event loop needed";
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(watch.IsUp());
    SetNetworkStateOverride(false);
    EXPECT_EQ(spy.count(), 1) << "the same answer again is no change";
    SetNetworkStateOverride(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(1).at(0).toBool());
    SetNetworkStateOverride(std::nullopt);
}

TEST(NetworkWatch, AKernelNoticeMakesItAskAgain)
{
    // The environment variable decides the answer but tells no watch: only
    // a route notice of the kernel can make the watch see the change. An
    // address added to the loopback and removed again is such a notice.
    ::setenv("NORVANE_NETWORK_STATE", "up", 1);
    NetworkWatch watch;
    if (!watch.IsEventDriven()) {
        ::unsetenv("NORVANE_NETWORK_STATE");
        GTEST_SKIP() << "no netlink route socket here";
    }
    ASSERT_TRUE(watch.IsUp());
    QSignalSpy spy(&watch, &NetworkWatch::changed);
    ::setenv("NORVANE_NETWORK_STATE", "down", 1);
    const char* add = "ip address add 127.250.0.1/32 dev lo 2>/dev/null";
    if (std::system(add) != 0) {
        ::unsetenv("NORVANE_NETWORK_STATE");
        GTEST_SKIP() << "cannot change an address here (no CAP_NET_ADMIN or no ip)";
    }
    const bool told = spy.wait(10000) || spy.count() > 0;
    std::system("ip address del 127.250.0.1/32 dev lo 2>/dev/null");
    ::unsetenv("NORVANE_NETWORK_STATE");
    ASSERT_TRUE(told);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(watch.IsUp());
}

// The StatusNotifierWatcher of a desktop: its name on the bus is what the
// watch follows.
class TrayWatchTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        QDBusConnection::sessionBus().unregisterService(QString::fromLatin1(TrayWatch::kWatcherService));
        TrayIcon::SetSystemTrayOverride(std::nullopt);
    }
};

TEST_F(TrayWatchTest, FollowsTheWatcherServiceComingAndGoing)
{
    // The answer is forced without telling the watch: only the desktop's
    // signal can make it see the change.
    TrayIcon::SetSystemTrayOverride(false);
    TrayWatch watch;
    EXPECT_FALSE(watch.IsAvailable());
    QSignalSpy spy(&watch, &TrayWatch::availabilityChanged);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    const QString service = QString::fromLatin1(TrayWatch::kWatcherService);

    TrayIcon::SetSystemTrayOverride(true, false);
    ASSERT_TRUE(bus.registerService(service));
    ASSERT_TRUE(spy.wait(10000)) << "the watcher appearing was not followed";
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_TRUE(watch.IsAvailable());

    TrayIcon::SetSystemTrayOverride(false, false);
    ASSERT_TRUE(bus.unregisterService(service));
    ASSERT_TRUE(spy.wait(10000)) << "the watcher going was not followed";
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(0).toBool());
}

TEST_F(TrayWatchTest, AnOverrideIsFollowedAtOnce)
{
    TrayIcon::SetSystemTrayOverride(false);
    TrayWatch watch;
    QSignalSpy spy(&watch, &TrayWatch::availabilityChanged);
    TrayIcon::SetSystemTrayOverride(true);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(watch.IsAvailable());
    TrayIcon::SetSystemTrayOverride(true);
    EXPECT_EQ(spy.count(), 1) << "the same answer again is no change";
}

}  // namespace
}  // namespace norvane
