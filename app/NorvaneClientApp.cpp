#include "app/NorvaneClientApp.h"

#include "app/AppMessages.h"
#include "app/NorvaneClientDlg.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QEventLoop>

#include <memory>

namespace norvane {

CNorvaneClientApp::CNorvaneClientApp(const Settings& settings, const QString& instanceDir)
    : m_settings(settings), m_instanceDir(instanceDir)
{
}

void CNorvaneClientApp::ForwardNotices(SingleInstance& instance, CNorvaneClientDlg& window)
{
    const WindowHandle handle = window.Handle();
    QObject::connect(&instance, &SingleInstance::NoticeReceived, &window, [handle](quint32 notice) {
        handle.SendMessage(WM_TRAYNOTIFY, kTrayIconId, static_cast<LParam>(notice));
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

    auto window = std::make_unique<CNorvaneClientDlg>(m_settings);
    ForwardNotices(instance, *window);
    QEventLoop loop;
    QObject::connect(window.get(), &CNorvaneClientDlg::ended, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    window->OnInitDialog();
    window->ShowAtStart();
    if (!window->IsEnded())
        loop.exec();
    window.reset();
    return false;
}

}  // namespace norvane
