#pragma once
// The small dialog in which a first-time user of the free SMS service types
// the code the gateway has just sent to the account's phone. It checks the
// code with the gateway and closes; only a rejection is reported (to the
// owner, as WM_SMSRESULT with kSmsVerifyFailed).
//
// Also home of what both SMS windows share: the messages and result codes
// they report with, the user part of an account, and their gateway workers.
//
// Gateway calls never run on the window thread: each runs on a detached
// worker that owns copies of its inputs and reaches windows only through
// WindowHandle sends, which are dropped once a window has closed. Closing a
// window therefore never waits for the network.

#include "platform/WindowBase.h"
#include "services/HttpClient.h"
#include "services/SmsClient.h"
#include "ui/TransparentBitmapButton.h"
#include "ui/WindowMessages.h"

#include <QLineEdit>
#include <QString>

#include <functional>
#include <mutex>
#include <string>

class QPainter;

namespace norvane {

// The account cut before its first "@"; the whole account without one.
std::string SmsUserPart(const std::string& account);

// Runs `body` on a detached thread. False when no thread could be started
// (body does not run).
bool StartSmsWorker(std::function<void()> body);
// Workers started by StartSmsWorker that have not ended yet.
int RunningSmsWorkers();
// Waits until every SMS worker has ended or `timeoutMs` has passed
// (negative: no limit), delivering messages sent to windows of the calling
// thread meanwhile. True when none runs any more. For tests and for the
// program's exit.
bool WaitForSmsWorkers(int timeoutMs);
// Held around each gateway call: the calls of one account share their
// answer files.
std::unique_lock<std::mutex> LockSmsGateway();

// Sets the images of a skinned button; when the skin cannot be loaded the
// button keeps its rectangle and shows `fallbackCaption` instead, so that
// the window stays usable.
bool SetSkinnedButton(CTransparentBitmapButton& button, const QString& normal, const QString& pressed,
                      const QString& hover, const QString& disabled, const QString& fallbackCaption);
// Paints a plain background with `title` where a window's skin image is
// missing.
void PaintFallbackBackground(QPainter& painter, const QRect& rect, const QString& title);

class VerifyDlg : public WindowBase {
    Q_OBJECT

public:
    static constexpr int kOkButtonId = 1001;
    static constexpr int kCloseButtonId = 1002;
    static constexpr int kCodeEditId = 1003;
    static constexpr int kWidth = 302;
    static constexpr int kHeight = 167;
    static constexpr char kBackgroundImage[] = "res\\send_verify.png";

    // Results of the dialog (the framework's OK and Cancel).
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    // `account` is the signed-in account (or its user part); `owner`
    // receives the rejection report.
    VerifyDlg(const ServiceEndpoints& endpoints, const SmsKeys& keys, const std::string& account,
              WindowHandle owner, QWidget* parent = nullptr);
    ~VerifyDlg() override;

    // Runs OnInitDialog once; later calls do nothing.
    bool Create();
    // Shows the dialog application-modal, centred on the screen, with the
    // focus in the code box, and returns at once; finished() tells the end.
    void Open();
    // Ends the dialog with `result` (once): emits finished(result) and
    // closes it. A dialog destroyed before it ended ends with kResultCancel.
    void EndDialog(int result);

    // The code box's command: checks the code with the gateway on a worker
    // and then ends the dialog with kResultCancel, whatever the answer.
    // Ignored while a check runs.
    void OnVerify();

    bool IsEnded() const { return m_bEnded; }
    int Result() const { return m_nResult; }
    bool IsChecking() const { return m_bChecking; }
    const std::string& UserPart() const { return m_strUserPart; }
    const QString& Code() const { return m_strCode; }
    const std::string& ErrorText() const { return m_strError; }

signals:
    void finished(int result);

protected:
    bool OnInitDialog();
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnLButtonDown(const QPoint& pos) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    ServiceEndpoints m_endpoints;
    QLineEdit m_editCode;
    QFont m_font;
    CTransparentBitmapButton m_okBtn;
    CTransparentBitmapButton m_closeBtn;
    std::string m_strUserPart;
    WindowHandle m_hOwner;
    QString m_strCode;
    std::string m_strError;

    SmsKeys m_keys;
    int m_nResult = kResultCancel;
    bool m_bEnded = false;
    bool m_bChecking = false;
    bool m_bCreated = false;
};

}  // namespace norvane
