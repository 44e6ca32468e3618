#pragma once
// Shared by the popup tests: an owner window that records what the popups
// send it, a browser stand-in that records the pages handed to it, and
// mouse helpers that go through the window system (so the transparent
// texts must let the mouse through to the popup).

#include "platform/Screen.h"
#include "platform/Shell.h"
#include "platform/WindowBase.h"
#include "tests/platform/QtAppEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QObject>
#include <QTest>
#include <QUrl>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace norvane::test {

class RecordingOwner : public WindowBase {
public:
    std::vector<std::pair<unsigned, WParam>> got;

    size_t Count(unsigned msg, WParam w) const
    {
        size_t n = 0;
        for (const auto& m : got) n += (m.first == msg && m.second == w) ? 1 : 0;
        return n;
    }

protected:
    LResult OnMessage(unsigned msg, WParam w, LParam) override
    {
        got.emplace_back(msg, w);
        return 0;
    }
};

class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> urls;

    BrowserStandIn()
    {
        SetUrlOpenHook([this](const QString& url) {
            Open(QUrl(url, QUrl::StrictMode));
            return true;
        });
    }
    ~BrowserStandIn() override
    {
        SetUrlOpenHook({});
    }

public slots:
    void Open(const QUrl& url) { urls.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

// Keeps the event loop running (and sent messages delivered) until `done`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Press, release and click at `local` of the top-level window `w`, routed
// by the window system to whatever child lies under the point.
inline void Press(QWidget* w, QPoint local)
{
    QTest::mousePress(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
}
inline void Release(QWidget* w, QPoint local)
{
    QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
}
inline void Click(QWidget* w, QPoint local)
{
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
}

// A move over `w` at `local`, delivered to the window as the system would.
inline void MoveOver(QWidget* w, QPoint local)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

// The mouse leaves `w` for `whereGlobal`.
inline void LeaveFor(QWidget* w, QPoint whereGlobal)
{
    SetCursorPosOverride(whereGlobal);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
    SetCursorPosOverride(std::nullopt);
}

}  // namespace norvane::test
