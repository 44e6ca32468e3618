#pragma once
// The window in which a user of a Kelvo mailbox writes a free text message
// to a mobile number. It shows the remaining monthly and daily quota and a
// character counter, and sends through the SMS gateway on a worker. It shows
// no outcome itself: every result goes to the owner as WM_SMSRESULT
// (VerifyDlg.h) with a result code, and the close and cancel buttons ask the
// owner, with WM_SMSCLOSED, to destroy the window.
//
// Life of the window:
//   Create()   builds the controls and starts fetching the quota (on a
//              worker; the texts show "月额度" and "日额度" until it answers).
//   OnSend     checks the number (11 characters, else kSmsBadNumber)
//              and the text (else kSmsEmptyText), then starts one send
//              worker; further presses are ignored until it ends.
//   Worker     reports kSmsNoQuota, kSmsSendFailed or, after
//              refreshing the quota, kSmsSendOk and clears the text. When
//              the gateway asks for activation it reports kSmsFirstUse,
//              then has the window thread open the verification dialog and
//              waits until that dialog ends; nothing further is reported.
//   Closing    the owner destroys the window whenever it likes: running
//              workers keep their own copies, their messages to the window
//              are dropped, their results still reach the owner, and an
//              open verification dialog is closed.
//
// Keyboard: Tab goes number, message, 发送, 取消, minimise, close; Enter
// outside the message box sends, Esc asks to close as the close button.

#include "platform/WindowBase.h"
#include "services/HttpClient.h"
#include "services/SmsClient.h"
#include "support/Settings.h"
#include "ui/TransparentBitmapButton.h"
#include "ui/VerifyDlg.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace norvane {

class WriteMessageDlg : public WindowBase {
    Q_OBJECT

public:
    static constexpr int kBodyId = 101;
    static constexpr int kMinimizeId = 102;
    static constexpr int kCloseId = 103;
    static constexpr int kSendId = 104;
    static constexpr int kCancelId = 105;
    static constexpr int kDayQuotaId = 106;
    static constexpr int kMonthQuotaId = 107;
    static constexpr int kCounterId = 108;
    static constexpr int kNumberId = 109;

    static constexpr int kWidth = 480;
    static constexpr int kHeight = 320;
    static constexpr int kMaxChars = 200;     // limit of the message text, in UTF-16 units
    static constexpr int kNumberLength = 11;  // the only check of the number
    static constexpr char kBackgroundImage[] = "res\\bg_msg.png";
    static constexpr char kQuotaFile[] = "quota.xml";
    static constexpr char kSendFile[] = "sendsms.xml";

    // `account` is the signed-in account; `owner` (the session's popup
    // presenter) receives every report and is not the Qt parent.
    WriteMessageDlg(const Settings& settings, const std::string& account, WindowBase* owner,
                    QWidget* parent = nullptr);
    WriteMessageDlg(const Settings& settings, const std::string& account, WindowHandle owner,
                    QWidget* parent = nullptr);
    ~WriteMessageDlg() override;

    // Runs OnInitDialog once; later calls do nothing.
    bool Create();

    // The send button's command.
    void OnSend();
    // Writes the quota fields into the two quota texts (today's remainder
    // capped at the month's same-network remainder).
    void ShowQuota();
    // Follows a change of the message text: the counter text.
    void UpdateCounter();

    // The prompts, shown as placeholders of the two boxes.
    static QString NumberPrompt();
    static QString BodyPrompt();

    bool IsSending() const { return m_bSending; }
    bool IsQuotaLoading() const { return m_bQuotaLoading; }
    // The open verification dialog, or null.
    VerifyDlg* VerifyWindow() const { return m_pVerify.data(); }
    const std::string& UserPart() const { return m_strUserPart; }
    const std::string& ServerText() const { return m_strServerText; }
    int MonthSame() const { return m_nMonthSame; }
    int MonthOther() const { return m_nMonthOther; }
    int DayLeft() const { return m_nDayLeft; }
    int DayTotal() const { return m_nDayTotal; }
    int BodyLength() const { return m_nBodyLen; }
    int NumberLength() const { return m_nNumberLen; }
    QColor BodyColor() const { return m_cfBody; }

protected:
    bool OnInitDialog();
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnLButtonDown(const QPoint& pos) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnClose();
    void Report(int code) const;
    void StartQuotaFetch();
    void OpenVerification(WParam wParam);
    void LimitBodyLength();
    void SetBodyColor(const QColor& color);

    std::string m_strUserPart;
    ServiceEndpoints m_endpoints;
    std::string m_strServerText;
    int m_nMonthSame = 0;
    int m_nMonthOther = 0;
    int m_nDayLeft = -1;
    int m_nDayTotal = 0;
    WindowHandle m_hOwner;
    CTransparentBitmapButton m_minBtn;
    CTransparentBitmapButton m_closeBtn;
    CTransparentBitmapButton m_sendBtn;
    CTransparentBitmapButton m_cancelBtn;
    QPlainTextEdit* m_pBody = nullptr;  // child: owned by the window
    QLineEdit* m_pNumber = nullptr;     // child: owned by the window
    QFont m_font;
    QLabel* m_pCounter = nullptr;
    QLabel* m_pDayQuota = nullptr;
    QLabel* m_pMonthQuota = nullptr;
    QString m_strNumber;
    QString m_strBody;
    int m_nBodyLen = 0;
    int m_nMaxChars = kMaxChars;
    int m_nNumberLen = 0;
    QColor m_cfBody{128, 128, 128};

    SmsKeys m_keys;
    QPointer<VerifyDlg> m_pVerify;
    bool m_bSending = false;
    bool m_bQuotaLoading = false;
    bool m_bCreated = false;
    // The last edit of the message text, for cutting what exceeds the limit.
    int m_nEditPos = -1;
    int m_nEditAdded = 0;
    bool m_bLimiting = false;
};

}  // namespace norvane
