/*
 * Implements the helpers that both SMS windows share, and the verification dialog. StartSmsWorker
 * runs each gateway call on a detached thread and counts the live ones in g_runningWorkers, which
 * is what WaitForSmsWorkers waits on. Every gateway call holds the single g_gatewayMutex taken
 * through LockSmsGateway. VerifyDlg copies its inputs into a Job and runs SmsVerifyCode on a
 * worker. The worker answers with a blocking send of kMsgCheckDone that points to a CheckResult on
 * its own stack, and OnMessage copies the error text and ends the dialog. EndDialog, closeEvent
 * and the destructor all check m_bEnded, so finished is emitted at most once.
 */
#include "ui/VerifyDlg.h"

#include "platform/Fonts.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "platform/WorkerThread.h"
#include "support/Log.h"
#include "ui/KeyboardAccess.h"
#include "ui/PngUtil.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace norvane {

// ------------------------------------------------------- shared by SMS windows

std::string SmsUserPart(const std::string& account)
{
    // find returns npos when there is no "@", and substr(0, npos) keeps the whole string:
    // "li@host" gives "li", and "li" stays "li".
    return account.substr(0, account.find('@'));
}

namespace {

// Workers that have started and not yet ended; RunningSmsWorkers and the wait in WaitForSmsWorkers
// read it.
std::atomic<int> g_runningWorkers{0};
// One lock for every gateway call from any SMS window, handed out by LockSmsGateway.
std::mutex g_gatewayMutex;

// The checking worker's report to its dialog: wParam points to a CheckResult
// that lives until the send returns.
constexpr unsigned kMsgCheckDone = kWmUser + 1;

// Filled on the worker's stack; the dialog reads it only during the blocking send, so it must copy
// anything it keeps.
struct CheckResult {
    int result = -1;
    std::string errorText;
};

}  // namespace

bool StartSmsWorker(std::function<void()> body)
{
    // An empty function is refused before the counter moves, so nothing is left counted.
    if (!body)
        return false;
    // Counted before the thread exists, so a waiter never sees zero between this start and the
    // thread's first step.
    ++g_runningWorkers;
    try {
        std::thread([body = std::move(body)] {
            // Every exception is caught here so that the decrement below still runs; an exception
            // leaving a std::thread would end the program.
            try {
                body();
            } catch (const std::exception& e) {
                WriteLogPair("SMS worker ended by exception", e.what());
            } catch (...) {
                WriteLog("SMS worker ended by exception");
            }
            --g_runningWorkers;
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when no thread can be started; the body never ran,
        // so the count is undone.
        --g_runningWorkers;
        WriteLog("SMS worker could not be started");
        return false;
    }
    return true;
}

int RunningSmsWorkers()
{
    return g_runningWorkers.load();
}

bool WaitForSmsWorkers(int timeoutMs)
{
    // Waits for the counter to reach zero while messages keep being delivered, so workers blocked
    // in a send to this thread can finish.
    return WaitDelivering([] { return g_runningWorkers.load() == 0; }, timeoutMs);
}

std::unique_lock<std::mutex> LockSmsGateway()
{
    return std::unique_lock<std::mutex>(g_gatewayMutex);
}

bool SetSkinnedButton(CTransparentBitmapButton& button, const QString& normal, const QString& pressed,
                      const QString& hover, const QString& disabled, const QString& fallbackCaption)
{
    // SetImages may resize the button to its normal image, so the rect is saved and restored when
    // loading fails.
    const QRect rect = button.geometry();
    if (button.SetImages(normal, pressed, hover, disabled)) {
        // A skinned button shows no text, so any earlier fallback caption is cleared.
        button.SetCaption(QString());
        return true;
    }
    button.setGeometry(rect);
    button.SetCaptionFont(SongFont(12, 700));
    button.SetCaptionColor(QColor(60, 60, 60));
    button.SetCaption(fallbackCaption);
    return false;
}

void PaintFallbackBackground(QPainter& painter, const QRect& rect, const QString& title)
{
    painter.fillRect(rect, QColor(246, 248, 251));
    // A 28-pixel title band across the top; the title is drawn in it below, inset 10 pixels on
    // each side.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 28), QColor(58, 122, 196));
    painter.setPen(QColor(176, 190, 206));
    // Shrunk by one pixel so that the right and bottom border lines fall inside the rect.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::white);
    painter.setFont(SongFont(12, 700));
    painter.drawText(QRect(rect.left() + 10, rect.top(), rect.width() - 20, 28), Qt::AlignVCenter | Qt::AlignLeft,
                     title);
}

// ------------------------------------------------------------------ VerifyDlg

VerifyDlg::VerifyDlg(const ServiceEndpoints& endpoints, const SmsKeys& keys, const std::string& account,
                     WindowHandle owner, QWidget* parent)
    : WindowBase(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_endpoints(endpoints),
      m_editCode(this),
      m_font(SongFont(12, 400)),
      m_okBtn(this, kOkButtonId),
      m_closeBtn(this, kCloseButtonId),
      m_strUserPart(SmsUserPart(account)),
      m_hOwner(std::move(owner)),
      m_keys(keys)
{
    m_editCode.setObjectName(QStringLiteral("codeEdit"));
    m_okBtn.setObjectName(QStringLiteral("okButton"));
    m_closeBtn.setObjectName(QStringLiteral("closeButton"));
    resize(kWidth, kHeight);
    // A tray program must not end because this dialog was its last window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The id argument of clicked is ignored, because each button has its own connection.
    connect(&m_okBtn, &CTransparentBitmapButton::clicked, this, [this](int) { OnVerify(); });
    connect(&m_closeBtn, &CTransparentBitmapButton::clicked, this, [this](int) { EndDialog(kResultCancel); });
}

VerifyDlg::~VerifyDlg()
{
    // Shutdown comes first, so later sends from a check worker still running are dropped.
    Shutdown();
    if (!m_bEnded) {
        // A waiting sender must learn that the dialog is gone.
        m_bEnded = true;
        m_nResult = kResultCancel;
        emit finished(kResultCancel);
    }
}

bool VerifyDlg::Create()
{
    if (m_bCreated)
        return true;
    // Set before initialising, so a second call returns true without initialising again.
    m_bCreated = true;
    return OnInitDialog();
}

bool VerifyDlg::OnInitDialog()
{
    setWindowTitle(QStringLiteral("Norvane提醒"));
    const QIcon icon = LoadSkinIcon(QString::fromLatin1(kAppIconPath));
    if (!icon.isNull())
        setWindowIcon(icon);

    // Created at (42, 100, 172, 130), then 4 pixels shorter.
    m_editCode.setGeometry(42, 100, 130, 26);
    m_editCode.setFrame(false);
    m_editCode.setPlaceholderText(QStringLiteral("请输入短信验证码"));
    m_editCode.setFont(m_font);
    m_editCode.setFocusPolicy(Qt::StrongFocus);
    m_editCode.setAccessibleName(QStringLiteral("短信验证码"));
    m_editCode.show();

    m_okBtn.setGeometry(177, 92, 60, 34);
    SetSkinnedButton(m_okBtn, QStringLiteral("res//ok_normal.png"), QStringLiteral("res//ok_press.png"), {}, {},
                     QStringLiteral("确定"));
    m_okBtn.SetLabel(QStringLiteral("确定"));
    m_okBtn.raise();

    // The close button is the only one here with hover and disabled images.
    m_closeBtn.setGeometry(276, 0, 25, 25);
    SetSkinnedButton(m_closeBtn, QStringLiteral("res//close_nor.png"), QStringLiteral("res//close_pressed.png"),
                     QStringLiteral("res//close_over.png"), QStringLiteral("res//close_dis.png"),
                     QStringLiteral("×"));
    m_closeBtn.SetLabel(QStringLiteral("关闭"));
    m_closeBtn.raise();
    SetTabOrder({&m_editCode, &m_okBtn, &m_closeBtn});
    return true;
}

void VerifyDlg::Open()
{
    Create();
    setWindowModality(Qt::ApplicationModal);
    const QRect screen = ScreenRect();
    // Centred on the screen rect: a 1920-wide screen and the 302-wide dialog give x = 0 + (1920 -
    // 302) / 2 = 809.
    move(screen.left() + (screen.width() - width()) / 2, screen.top() + (screen.height() - height()) / 2);
    show();
    raise();
    activateWindow();
    m_editCode.setFocus();
}

void VerifyDlg::EndDialog(int result)
{
    // The flag makes every ending emit finished only once; close() below reaches closeEvent, which
    // finds it set and emits nothing.
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_nResult = result;
    emit finished(result);
    close();
}

void VerifyDlg::OnVerify()
{
    // A second Enter or click while the worker runs, or after the end, does nothing.
    if (m_bEnded || m_bChecking)
        return;
    m_strCode = m_editCode.text();
    m_bChecking = true;
    // The box stays read-only from here on, so the code shown is the one being checked.
    m_editCode.setReadOnly(true);

    // The worker owns copies of everything it needs: the dialog may be
    // closed before the gateway answers.
    struct Job {
        std::string code;
        ServiceEndpoints endpoints;
        SmsKeys keys;
        std::string userPart;
        std::string secret;
        WindowHandle owner;
        WindowHandle dialog;
    };
    // Handle() lets the worker reach this dialog; its sends are dropped once the dialog has
    // closed.
    auto job = std::make_shared<Job>(Job{m_strCode.toStdString(), m_endpoints, m_keys, m_strUserPart,
                                         smsSecretData.Get(), m_hOwner, Handle()});
    const bool started = StartSmsWorker([job] {
        CheckResult check;
        {
            // The lock covers only the gateway call and is released before the sends below.
            auto lock = LockSmsGateway();
            check.result = SmsVerifyCode(job->code, job->endpoints, job->keys, job->userPart, job->secret,
                                         check.errorText);
        }
        // Only a nonzero result is reported to the owner; an accepted code sends nothing there.
        if (check.result != 0)
            job->owner.SendMessage(WM_SMSRESULT, kSmsVerifyFailed, 0);
        // Sent in every case, so the dialog ends whatever the answer; &check stays valid because
        // the send blocks until it is handled.
        job->dialog.SendMessage(kMsgCheckDone, reinterpret_cast<WParam>(&check), 0);
    });
    // Without a worker the check cannot run, so the failure is reported as a rejection and the
    // dialog ends.
    if (!started) {
        m_bChecking = false;
        m_hOwner.SendMessage(WM_SMSRESULT, kSmsVerifyFailed, 0);
        EndDialog(kResultCancel);
    }
}

LResult VerifyDlg::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    if (msg == kMsgCheckDone) {
        // Valid only inside this send, which is why the error text is copied out.
        const auto* check = reinterpret_cast<const CheckResult*>(wParam);
        m_strError = check->errorText;
        m_bChecking = false;
        // The dialog ends with kResultCancel whether or not the code was accepted.
        EndDialog(kResultCancel);
        return 1;
    }
    return WindowBase::OnMessage(msg, wParam, lParam);
}

void VerifyDlg::OnLButtonDown(const QPoint&)
{
    // A press on the dialog's own surface drags the window.
    StartDrag();
}

void VerifyDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // When the background image cannot be drawn, a plain background with the window title is
    // painted instead.
    if (!DrawSkinImage(painter, QString::fromLatin1(kBackgroundImage), 0, 0))
        PaintFallbackBackground(painter, rect(), windowTitle());
}

void VerifyDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter checks the typed code; it never ends the dialog unchecked.
        OnVerify();
        e->accept();
        return;
    case Qt::Key_Escape:
        // Esc ends the dialog the same way the close button does.
        EndDialog(kResultCancel);
        e->accept();
        return;
    default:
        WindowBase::keyPressEvent(e);
    }
}

void VerifyDlg::closeEvent(QCloseEvent* e)
{
    // Closed by the window manager: the same as the close button.
    if (!m_bEnded) {
        m_bEnded = true;
        m_nResult = kResultCancel;
        emit finished(kResultCancel);
    }
    WindowBase::closeEvent(e);
}

}  // namespace norvane
