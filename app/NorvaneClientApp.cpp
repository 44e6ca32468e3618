/*
 * Runs the program as the one instance per user until the user exits. InitInstance takes the
 * single-instance lock, and a later start only hands its notice to the running one. Otherwise it
 * builds the notifier, forwards later starts' notices to it and runs a local event loop that the
 * notifier's ended signal quits.
 */
#include "app/NorvaneClientApp.h"

#include "app/AppMessages.h"
#include "app/Notifier.h"
#include "app/SessionController.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QEventLoop>

#include <memory>

namespace norvane {

CNorvaneClientApp::CNorvaneClientApp(const Settings& settings, const QString& instanceDir)
    : m_settings(settings), m_instanceDir(instanceDir)
{
}

void CNorvaneClientApp::ForwardNotices(SingleInstance& instance, Notifier& notifier)
{
    QObject::connect(&instance, &SingleInstance::NoticeReceived, &notifier, [&notifier](quint32 notice) {
        // Only the second-start notice is acted on; any other value is ignored.
        if (notice == static_cast<quint32>(SECOND_INSTANCE_NOTICE))
            notifier.OnSecondStart();
    });
}

bool CNorvaneClientApp::InitInstance()
{
    SingleInstance instance(QString::fromLatin1(kSoleInstanceName), m_instanceDir);
    const int acquired = instance.Acquire();
    if (acquired == SingleInstance::kFailed)
        return false;
    if (acquired == SingleInstance::kOther) {
        instance.HandOver(static_cast<quint32>(SECOND_INSTANCE_NOTICE));
        return false;
    }

    auto notifier = std::make_unique<Notifier>(m_settings);
    ForwardNotices(instance, *notifier);
    QEventLoop loop;
    // Queued, so the quit runs from the loop once the handler that emitted ended has returned.
    QObject::connect(notifier.get(), &Notifier::ended, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    notifier->Init();
    notifier->ShowAtStart();
    // A session that already ended during start-up skips the loop.
    if (!notifier->Session().IsEnded())
        loop.exec();
    // The notifier is destroyed here, while the instance lock is still held.
    notifier.reset();
    return false;
}

}  // namespace norvane
