#pragma once
// One QApplication for a GoogleTest executable, and a private APPDATA.
// Any number of sources of one executable may include it (one instance).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace norvane::test {

// The offscreen platform reports every raise, mask and opacity request it
// cannot honour; those notices would bury real warnings in the test output.
inline QtMessageHandler g_previousQtHandler = nullptr;
inline void QuietOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (g_previousQtHandler)
        g_previousQtHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dataDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dataDir->isValid());
        ::setenv("APPDATA", m_dataDir->path().toLocal8Bit().constData(), 1);
        static int argc = 1;
        static char name[] = "norvane_test";
        static char* argv[] = {name, nullptr};
        g_previousQtHandler = qInstallMessageHandler(QuietOffscreenNotices);
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_dataDir.reset();
        qInstallMessageHandler(g_previousQtHandler);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace norvane::test
