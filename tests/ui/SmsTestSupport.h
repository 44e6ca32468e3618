/*
 * Provides a fixture for the SMS window tests that points the client settings at a local
 * RecordingHttpServer, redirects APPDATA into a temporary directory and writes a skin of plain
 * PNGs there. Tests script the gateway per path, optionally holding the send answer behind a Gate
 * until they open it, then read what arrived through RequestsTo, QueryValue and DecodeSentMessage.
 * The RecordingOwner collects every message the SMS windows send and, on WM_SMSCLOSED, hides the
 * window held in smsWindow and schedules its deletion. TearDown opens the gate, cancels any
 * VerifyDlg, waits for the SMS workers and flushes deferred deletes, in that order.
 */
#pragma once
// Shared set-up of the SMS window tests: a recording gateway on 127.0.0.1, a
// recording owner window that destroys the compose window on its close
// request as the main window does, a generated skin, a private data
// directory, and helpers that read what reached the gateway.

#include "platform/Skin.h"
#include "platform/WindowBase.h"
#include "services/HttpClient.h"
#include "services/SmsClient.h"
#include "support/Base64.h"
#include "support/Settings.h"
#include "support/TripleDes.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/platform/QtAppEnvironment.h"
#include "ui/VerifyDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace norvane::test {

// Request paths as the recording server reports them, matched exactly by RequestsTo and by
// handlers set with SetHandler.
inline constexpr char kSendPath[] = "/KelvoCustomerSmsGW/sendSms";
inline constexpr char kVerifyPath[] = "/KelvoCustomerSmsGW/verifyCodeActive";
inline constexpr char kQuotaPath[] = "/KelvoCustomerSmsGW/getQuota";

// Runs the event loop until `done` or the time-out.
inline bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Checks done() once more after the loop, so a condition that turns true right at the deadline
    // still counts as met.
    return done();
}

// Deletes what deleteLater left behind.
inline void FlushDeletes()
{
    // Runs the deletions that deleteLater scheduled, such as the one RecordingOwner makes on a
    // close request, and then processes the events still pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A click on a skinned button; its click arrives queued.
inline void Click(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    // The point (3,3) lies inside any skinned button; processEvents then delivers the queued click
    // before the test checks its effect.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QCoreApplication::processEvents();
}

// The owner of the SMS windows: records every message, and on the close
// request hides and destroys the compose window as the main window does.
class RecordingOwner : public WindowBase {
public:
    std::vector<std::pair<unsigned, WParam>> received;
    // A QPointer becomes null once the window is deleted, so a close request that arrives after
    // the deletion does nothing.
    QPointer<QWidget> smsWindow;

    // The wParam of each WM_SMSRESULT, in arrival order.
    std::vector<int> ResultCodes() const
    {
        std::vector<int> codes;
        for (const auto& [msg, wParam] : received)
            if (msg == WM_SMSRESULT)
                codes.push_back(static_cast<int>(wParam));
        return codes;
    }
    int CloseRequests() const
    {
        return static_cast<int>(std::count_if(received.begin(), received.end(),
                                              [](const auto& m) { return m.first == WM_SMSCLOSED; }));
    }

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam) override
    {
        received.emplace_back(msg, wParam);
        // Deletion is only scheduled, so the window stays alive until the event loop or
        // FlushDeletes runs the deferred delete.
        if (msg == WM_SMSCLOSED && smsWindow) {
            smsWindow->hide();
            smsWindow->deleteLater();
        }
        return 0;
    }
};

// Holds the gateway's answers until opened.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes Wait return at once if Open came first and guards against spurious
        // wake-ups; it blocks the server's handler thread, not the test thread.
        m_cv.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The gate never closes again, so every later Wait passes straight through.
            m_open = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

inline ScriptedAnswer Answer(int status, std::string body)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// "<response><result>code</result>...extra...</response>"
inline std::string ResultAnswer(int code, const std::string& extra = {})
{
    // With code 0 and no extra, the body ends in "<result>0</result></response>"; `extra` is
    // placed between the result and the closing tag.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><result>" + std::to_string(code) + "</result>" +
           extra + "</response>";
}

struct QuotaGroup {
    const char* type;
    int quota;
    int balance;
};
inline std::string QuotaAnswer(const std::vector<QuotaGroup>& groups)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response>";
    // One item per group, in the given order; an empty list gives a response with no items.
    for (const QuotaGroup& g : groups)
        xml += std::string("<item><accountType>") + g.type + "</accountType><quota>" + std::to_string(g.quota) +
               "</quota><balance>" + std::to_string(g.balance) + "</balance></item>";
    return xml + "</response>";
}

// The still escaped value of a query field of a request target.
inline std::string QueryValue(const std::string& target, const std::string& name)
{
    size_t q = target.find('?');
    if (q == std::string::npos)
        return {};
    // The leading "&" lets the first field match the same way as the others and keeps a name from
    // matching the tail of another, as "key" inside "smskey=". For "/p?a=1&imessage=xyz" and
    // "imessage", at ends on "xyz"; with no '&' after it the rest of the string is returned.
    std::string query = "&" + target.substr(q + 1);
    size_t at = query.find("&" + name + "=");
    if (at == std::string::npos)
        return {};
    at += name.size() + 2;
    size_t end = query.find('&', at);
    return query.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What a sendSms request carried: the imessage decrypted and put back in
// order (it travels reversed by characters).
struct SentMessage {
    std::string key, receiver, timeStamp, text;
};
inline SentMessage DecodeSentMessage(const RecordedRequest& request, const Settings& settings)
{
    std::string cipher, plain;
    // The field is form-decoded, then Base64-decoded, then decrypted with the three keys from the
    // settings; a failing step marks the test failed but decoding continues.
    EXPECT_EQ(Base64Decode(FormDecode(QueryValue(request.Target(), "imessage")), cipher), 0);
    EXPECT_EQ(TripleDesDecrypt(cipher, settings.smsKey1, settings.smsKey2, settings.smsKey3, plain), 0);
    // Reverses by code points, not bytes or UTF-16 units, so multibyte characters and surrogate
    // pairs come back whole.
    QList<uint> ucs4 = QString::fromUtf8(plain).toUcs4();
    std::reverse(ucs4.begin(), ucs4.end());
    std::string joined = QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), ucs4.size())
                             .toStdString();
    SentMessage m;
    size_t a = joined.find('|');
    size_t b = a == std::string::npos ? a : joined.find('|', a + 1);
    size_t c = b == std::string::npos ? b : joined.find('|', b + 1);
    // Only the first three '|' split the fields, so the text may contain further bars; with fewer
    // than three the test fails and every field stays empty.
    if (c == std::string::npos) {
        ADD_FAILURE() << "not key|receiver|timeStamp|text: " << joined;
        return m;
    }
    m.key = joined.substr(0, a);
    m.receiver = joined.substr(a + 1, b - a - 1);
    m.timeStamp = joined.substr(b + 1, c - b - 1);
    m.text = joined.substr(c + 1);
    return m;
}

// A private data directory and skin, the gateway, the owner.
class SmsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // Redirects APPDATA into the temporary directory, and clears the proxy variables so
        // requests go straight to the local server.
        setenv("APPDATA", QDir(m_temp.path()).filePath("appdata").toLocal8Bit().constData(), 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        WriteSkin(QDir(m_temp.path()).filePath("res"));
        SetSkinRoot(QDir(m_temp.path()).filePath("res").toStdString());

        HttpGlobalInit();
        HttpTimeouts t;
        t.connect = 5;
        t.lowSpeedTime = 20;
        t.total = 60;
        SetHttpTimeouts(t);

        ASSERT_TRUE(m_server.IsRunning());
        // Host and port point the client at the recording server.
        m_settings.smsHost = m_server.Host();
        m_settings.smsPort = m_server.Port();
        m_settings.smsKey1 = "smskey01";
        m_settings.smsKey2 = "smskey02";
        m_settings.smsKey3 = "smskey03";
        m_settings.smsMessageKey = "NorvaneSmsMessageKey";
        smsSecretData.Set("");
    }
    void TearDown() override
    {
        // Opens the gate first: a send answer held by HoldSendAnswer would otherwise keep its
        // worker waiting up to the 60-second total time-out, longer than the 30 seconds allowed
        // below.
        m_gate.Open();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<VerifyDlg*>(w))
                dialog->EndDialog(VerifyDlg::kResultCancel);
        EXPECT_TRUE(WaitForSmsWorkers(30000)) << "an SMS worker did not end";
        // Deletes windows still waiting on deleteLater before the skin root and time-outs are
        // reset.
        FlushDeletes();
        SetSkinRoot("");
        SetHttpTimeouts(HttpTimeouts{});
    }

    // Built from m_settings on each call, so changes a test makes to the settings take effect.
    ServiceEndpoints Endpoints() const { return ServiceEndpoints(m_settings); }
    SmsKeys Keys() const { return SmsKeysFromSettings(m_settings); }

    // Requests to `path`, in the order the server recorded them.
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : m_server.Requests())
            if (r.Path() == path)
                out.push_back(r);
        return out;
    }
    std::vector<std::string> RequestPaths() const
    {
        std::vector<std::string> out;
        for (const RecordedRequest& r : m_server.Requests())
            out.push_back(r.Path());
        return out;
    }

    // The send path answers `body` only once the gate is opened.
    void HoldSendAnswer(const std::string& body)
    {
        // The body is captured by value; the handler blocks in Wait and then answers with the
        // default status of ScriptedAnswer.
        m_server.SetHandler(kSendPath, [this, body](const RecordedRequest&) {
            m_gate.Wait();
            ScriptedAnswer a;
            a.body = body;
            return a;
        });
    }

    static void WriteSkin(const QString& dir)
    {
        QDir().mkpath(dir);
        struct Image {
            const char* name;
            int w, h;
            QColor color;
        } images[] = {
            {"bg_msg.png", 480, 320, QColor(240, 244, 250)},
            {"send_verify.png", 302, 167, QColor(240, 244, 250)},
            {"min_nor.png", 25, 25, QColor(90, 140, 200)},
            {"min_pressed.png", 25, 25, QColor(60, 110, 170)},
            {"close_nor.png", 25, 25, QColor(200, 90, 90)},
            {"close_pressed.png", 25, 25, QColor(170, 60, 60)},
            {"close_over.png", 25, 25, QColor(230, 110, 110)},
            {"close_dis.png", 25, 25, QColor(160, 160, 160)},
            {"btn_send_nor.png", 84, 34, QColor(70, 150, 80)},
            {"btn_send_press.png", 84, 34, QColor(50, 120, 60)},
            {"btn_cancel_nor.png", 84, 34, QColor(150, 150, 150)},
            {"btn_cancel_press.png", 84, 34, QColor(120, 120, 120)},
            {"ok_normal.png", 60, 34, QColor(70, 150, 80)},
            {"ok_press.png", 60, 34, QColor(50, 120, 60)},
            {"app_icon.png", 32, 32, QColor(58, 122, 196)},
        };
        // Each image is a flat colour at the listed size, saved under the listed file name in
        // `dir`.
        for (const Image& i : images) {
            QImage image(i.w, i.h, QImage::Format_ARGB32);
            image.fill(i.color);
            image.save(QDir(dir).filePath(QString::fromLatin1(i.name)), "PNG");
        }
    }

    // Members are destroyed in reverse order, so the server goes before the gate its handlers wait
    // on, and the temporary directory goes last.
    QTemporaryDir m_temp;
    Gate m_gate;  // outlives the server whose handlers wait on it
    RecordingHttpServer m_server;
    Settings m_settings;
    RecordingOwner m_owner;
};

}  // namespace norvane::test
