/*
 * Implements the window in which a user writes a free SMS: a number box, a message box with a
 * length limit and a counter, quota labels and skinned buttons. Quota fetches and sends run on SMS
 * workers that copy their inputs. The workers talk back only through blocking sends of the private
 * kMsg messages, whose pointer arguments live on the worker's stack. A send reports its outcome to
 * the owner as WM_SMSRESULT; on success it also refreshes the quota and clears the sent text, and
 * it always ends with kMsgSendDone, which clears m_bSending. When the gateway asks for activation,
 * the worker has this window open a VerifyDlg and then blocks in a VerifyWait until that dialog
 * emits finished.
 */
#include "ui/WriteMessageDlg.h"

#include "platform/Fonts.h"
#include "platform/Skin.h"
#include "ui/KeyboardAccess.h"
#include "ui/PngUtil.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace norvane {

namespace {

// Private messages from the workers. Pointers in wParam stay valid while the
// sending worker waits inside the send.
constexpr unsigned kMsgQuota = kWmUser + 1;       // wParam: const QuotaValues*
constexpr unsigned kMsgClearBody = kWmUser + 2;   // wParam: const QString*, the text that was sent
constexpr unsigned kMsgOpenVerify = kWmUser + 3;  // wParam: const std::shared_ptr<VerifyWait>*
constexpr unsigned kMsgSendDone = kWmUser + 4;    // wParam: const std::string*, the gateway's text

// Grey for prompts and empty boxes, black for typed text.
const QColor kPromptColor(128, 128, 128);
const QColor kTextColor(0, 0, 0);

// Filled by SmsGetQuota: two monthly counts (shown as same-network and other-network), then
// today's remaining and total.
struct QuotaValues {
    int monthSame = 0;
    int monthOther = 0;
    int dayLeft = 0;
    int dayTotal = 0;
};

// Holds the gateway lock for the whole quota call, so a caller must not already hold it, because
// std::mutex is not recursive.
QuotaValues FetchQuota(const std::string& userPart, const ServiceEndpoints& endpoints, const SmsKeys& keys)
{
    QuotaValues q;
    auto lock = LockSmsGateway();
    SmsGetQuota(userPart, WriteMessageDlg::kQuotaFile, endpoints, keys, q.monthSame, q.monthOther, q.dayLeft,
                q.dayTotal);
    return q;
}

// The send worker waits here while the verification dialog is open.
struct VerifyWait {
    // Only the first call counts; later results are ignored, so a second end of the dialog cannot
    // change what the worker receives.
    void Finish(int result)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended)
                return;
            ended = true;
            this->result = result;
        }
        // Notified after the lock is released; the waiter rechecks ended, so a wakeup that comes
        // early does no harm.
        cv.notify_all();
    }
    int Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Blocks the worker until Finish has run, and returns at once if it already has.
        cv.wait(lock, [this] { return ended; });
        return result;
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    // Stays kResultCancel unless Finish sets it.
    int result = VerifyDlg::kResultCancel;
};

// Everything the send worker needs, copied so that the window may close while the send runs.
struct SendJob {
    std::string userPart;
    ServiceEndpoints endpoints;
    SmsKeys keys;
    std::string text;    // UTF-8
    std::string number;  // UTF-8
    QString sentBody;    // the box's text as it was sent
    WindowHandle window;
    WindowHandle owner;
};

void RunSend(const SendJob& job)
{
    // Every outcome reaches the owner as WM_SMSRESULT with one of the kSms codes.
    auto report = [&job](int code) { job.owner.SendMessage(WM_SMSRESULT, static_cast<WParam>(code), 0); };

    std::string serverText;
    int result;
    {
        // The lock ends with this block, before FetchQuota below takes it again; taking a
        // std::mutex twice on one thread would deadlock.
        auto lock = LockSmsGateway();
        result = SmsSend(job.userPart, WriteMessageDlg::kSendFile, job.endpoints, job.keys, job.text, job.number,
                         serverText, smsSecretData);
    }

    // Each gateway outcome maps to one report: no quota, activation needed, any other failure, or
    // sent.
    if (result == kSmsQuotaExhausted) {
        report(kSmsNoQuota);
    } else if (result == kSmsNeedsVerification) {
        report(kSmsFirstUse);
        // The dialog lives on the window thread; this worker waits for its
        // end, as if it ran here. Whatever its result, nothing more is
        // reported: the user sends again after activating.
        auto wait = std::make_shared<VerifyWait>();
        // wait lives on this stack, and the window copies the shared_ptr during the send; the
        // worker waits only when the send returns nonzero, as OnMessage returns once the dialog is
        // open.
        if (job.window.SendMessage(kMsgOpenVerify, reinterpret_cast<WParam>(&wait), 0) != 0)
            wait->Wait();
    } else if (result != kSmsSent) {
        report(kSmsSendFailed);
    } else {
        // On success the quota is fetched again and sent with lParam 0, which leaves
        // m_bQuotaLoading unchanged; the owner hears of the success before the body is cleared.
        QuotaValues quota = FetchQuota(job.userPart, job.endpoints, job.keys);
        job.window.SendMessage(kMsgQuota, reinterpret_cast<WParam>(&quota), 0);
        report(kSmsSendOk);
        job.window.SendMessage(kMsgClearBody, reinterpret_cast<WParam>(&job.sentBody), 0);
    }
    // Sent last on every path, so m_bSending stays set through the verification wait and is
    // cleared only when this worker is done.
    job.window.SendMessage(kMsgSendDone, reinterpret_cast<WParam>(&serverText), 0);
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QRect& rect, const QString& text, const QFont& font)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Transparent over the background, and a press on it drags the window.
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QString CounterText(int remaining)
{
    // Counter text showing how many characters may still be typed.
    return QString::asprintf("您还可以输入%d个字", remaining);
}

}  // namespace

// A null owner passes a default-constructed WindowHandle.
WriteMessageDlg::WriteMessageDlg(const Settings& settings, const std::string& account, WindowBase* owner,
                                 QWidget* parent)
    : WriteMessageDlg(settings, account, owner ? owner->Handle() : WindowHandle(), parent)
{
}

WriteMessageDlg::WriteMessageDlg(const Settings& settings, const std::string& account, WindowHandle owner,
                                 QWidget* parent)
    : WindowBase(parent, kSkinnedWindowFlags | Qt::WindowMinimizeButtonHint),
      m_strUserPart(SmsUserPart(account)),
      m_endpoints(settings),
      m_hOwner(std::move(owner)),
      m_minBtn(this, kMinimizeId),
      m_closeBtn(this, kCloseId),
      m_sendBtn(this, kSendId),
      m_cancelBtn(this, kCancelId),
      m_font(SongFont(12, 0)),
      m_keys(SmsKeysFromSettings(settings))
{
    m_minBtn.setObjectName(QStringLiteral("minimizeButton"));
    m_closeBtn.setObjectName(QStringLiteral("closeButton"));
    m_sendBtn.setObjectName(QStringLiteral("sendButton"));
    m_cancelBtn.setObjectName(QStringLiteral("cancelButton"));
    resize(kWidth, kHeight);
    connect(&m_minBtn, &CTransparentBitmapButton::clicked, this, [this](int) { showMinimized(); });
    connect(&m_closeBtn, &CTransparentBitmapButton::clicked, this, [this](int) { OnClose(); });
    connect(&m_cancelBtn, &CTransparentBitmapButton::clicked, this, [this](int) { OnClose(); });
    connect(&m_sendBtn, &CTransparentBitmapButton::clicked, this, [this](int) { OnSend(); });
}

WriteMessageDlg::~WriteMessageDlg()
{
    // From here on the workers' messages to this window are dropped.
    Shutdown();
    // Ending an open verification dialog emits finished, which releases a send worker blocked in
    // VerifyWait::Wait.
    if (m_pVerify)
        m_pVerify->EndDialog(VerifyDlg::kResultCancel);
}

QString WriteMessageDlg::NumberPrompt()
{
    return QStringLiteral("请输入对方手机号");
}

QString WriteMessageDlg::BodyPrompt()
{
    // "\r\n" in the system's own text; the box keeps line breaks as "\n".
    return QStringLiteral("请输入短信内容\n\n免费短信功能目前仅支持Ostrel手机号码注册的Kelvo邮箱帐号");
}

bool WriteMessageDlg::Create()
{
    if (m_bCreated)
        return true;
    m_bCreated = true;
    return OnInitDialog();
}

bool WriteMessageDlg::OnInitDialog()
{
    setWindowTitle(QStringLiteral("Norvane-写短信"));
    const QIcon icon = LoadSkinIcon(QString::fromLatin1(kAppIconPath));
    if (!icon.isNull())
        setWindowIcon(icon);
    // Rounds the window's corners with a 5-pixel radius.
    SetRoundRectRegion(0, 0, width(), height(), 5, 5);

    const int bottom = kHeight;
    // A QRect built from two corners includes both, so (428,1)-(452,25) is 25 by 25 pixels.
    m_minBtn.setGeometry(QRect(QPoint(428, 1), QPoint(452, 25)));
    SetSkinnedButton(m_minBtn, QStringLiteral("res\\min_nor.png"), QStringLiteral("res\\min_pressed.png"), {}, {},
                     QStringLiteral("—"));
    m_closeBtn.setGeometry(QRect(QPoint(453, 1), QPoint(477, 25)));
    SetSkinnedButton(m_closeBtn, QStringLiteral("res\\close_nor.png"), QStringLiteral("res\\close_pressed.png"),
                     {}, {}, QStringLiteral("×"));
    m_sendBtn.setGeometry(QRect(QPoint(300, 280), QPoint(383, 313)));
    SetSkinnedButton(m_sendBtn, QStringLiteral("res//btn_send_nor.png"), QStringLiteral("res//btn_send_press.png"),
                     {}, {}, QStringLiteral("发送"));
    m_cancelBtn.setGeometry(QRect(QPoint(390, 280), QPoint(473, 313)));
    SetSkinnedButton(m_cancelBtn, QStringLiteral("res//btn_cancel_nor.png"),
                     QStringLiteral("res//btn_cancel_press.png"), {}, {}, QStringLiteral("取消"));
    m_minBtn.SetLabel(QStringLiteral("最小化"));
    m_closeBtn.SetLabel(QStringLiteral("关闭"));
    m_sendBtn.SetLabel(QStringLiteral("发送"));
    m_cancelBtn.SetLabel(QStringLiteral("取消"));

    // The counter starts at the full m_nMaxChars because the box is empty.
    m_pCounter = MakeLabel(this, QStringLiteral("counter"), QRect(10, 70, 120, 14), CounterText(m_nMaxChars), m_font);
    // The month line starts 36 pixels above the bottom edge; the day line takes the last 18.
    m_pMonthQuota =
        MakeLabel(this, QStringLiteral("monthQuota"), QRect(10, bottom - 36, 280, 36), QStringLiteral("月额度"), m_font);
    m_pDayQuota =
        MakeLabel(this, QStringLiteral("dayQuota"), QRect(10, bottom - 18, 280, 18), QStringLiteral("日额度"), m_font);

    m_pBody = new QPlainTextEdit(this);
    m_pBody->setObjectName(QStringLiteral("body"));
    m_pBody->setGeometry(10, 90, 468, 180);
    m_pBody->setFont(m_font);
    m_pBody->setFrameShape(QFrame::NoFrame);
    m_pBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pBody->setTabChangesFocus(true);
    m_pBody->setPlaceholderText(BodyPrompt());
    m_pBody->setAccessibleName(QStringLiteral("短信内容"));
    // Transparent: the background image shows through the text.
    m_pBody->viewport()->setAutoFillBackground(false);
    {
        QPalette pal = m_pBody->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        // Text takes m_cfBody, the colour that SetBodyColor later switches between prompt and text
        // colour.
        pal.setColor(QPalette::Text, m_cfBody);
        pal.setColor(QPalette::PlaceholderText, kPromptColor);
        m_pBody->setPalette(pal);
    }
    // Remembers where the last edit happened and how many characters it added, so that
    // LimitBodyLength can cut from the inserted text.
    connect(m_pBody->document(), &QTextDocument::contentsChange, this, [this](int pos, int, int added) {
        m_nEditPos = pos;
        m_nEditAdded = added;
    });
    // The cut comes first and the count after it, so the counter shows the length left by the
    // limit.
    connect(m_pBody, &QPlainTextEdit::textChanged, this, [this] {
        LimitBodyLength();
        UpdateCounter();
    });

    m_pNumber = new QLineEdit(this);
    m_pNumber->setObjectName(QStringLiteral("number"));
    m_pNumber->setGeometry(10, 40, 168, 12);
    m_pNumber->setFrame(false);
    m_pNumber->setTextMargins(0, 0, 0, 0);
    m_pNumber->setFont(SongFont(12, 400));
    m_pNumber->setPlaceholderText(NumberPrompt());
    m_pNumber->setAccessibleName(QStringLiteral("对方手机号"));
    {
        QPalette pal = m_pNumber->palette();
        pal.setColor(QPalette::Base, Qt::white);
        // Typed text starts grey; the textChanged handler below turns it black once the box holds
        // text.
        pal.setColor(QPalette::Text, kPromptColor);
        pal.setColor(QPalette::PlaceholderText, kPromptColor);
        m_pNumber->setPalette(pal);
    }
    connect(m_pNumber, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Text equal to the prompt counts as empty, and an empty box is drawn grey.
        m_nNumberLen = text == NumberPrompt() ? 0 : static_cast<int>(text.length());
        QPalette pal = m_pNumber->palette();
        pal.setColor(QPalette::Text, m_nNumberLen == 0 ? kPromptColor : kTextColor);
        m_pNumber->setPalette(pal);
    });

    // Tab moves from the number to the message, then send, cancel, minimise and close; the message
    // box gives up Tab for this.
    SetTabOrder({m_pNumber, m_pBody, &m_sendBtn, &m_cancelBtn, &m_minBtn, &m_closeBtn});
    m_pBody->setFocus();

    // The quota labels show their placeholder words until the worker's kMsgQuota arrives.
    StartQuotaFetch();
    return true;
}

// ------------------------------------------------------------------ quota

void WriteMessageDlg::StartQuotaFetch()
{
    // Fetched on a worker: a slow gateway must not freeze the program while
    // the window opens.
    m_bQuotaLoading = true;
    // Copied into locals so that the worker captures values rather than this, and may outlive the
    // window.
    std::string userPart = m_strUserPart;
    ServiceEndpoints endpoints = m_endpoints;
    SmsKeys keys = m_keys;
    WindowHandle window = Handle();
    const bool started = StartSmsWorker([userPart, endpoints, keys, window] {
        QuotaValues quota = FetchQuota(userPart, endpoints, keys);
        // lParam 1 marks this first fetch, the only kind of fetch that clears m_bQuotaLoading.
        window.SendMessage(kMsgQuota, reinterpret_cast<WParam>(&quota), 1);
    });
    // Without a worker the labels show zeros instead of keeping their placeholder words.
    if (!started) {
        m_bQuotaLoading = false;
        m_nMonthSame = m_nMonthOther = m_nDayLeft = m_nDayTotal = 0;
        ShowQuota();
    }
}

void WriteMessageDlg::ShowQuota()
{
    // Today's remaining count is capped at the first monthly count: monthSame 3 and dayLeft 10
    // show 3 for today.
    if (m_nMonthSame <= m_nDayLeft)
        m_nDayLeft = m_nMonthSame;
    if (m_pMonthQuota)
        m_pMonthQuota->setText(QString::asprintf("本月还能发送:同网%d条 异网%d条", m_nMonthSame, m_nMonthOther));
    if (m_pDayQuota)
        m_pDayQuota->setText(QString::asprintf("今日还能发送:%d条/共%d条", m_nDayLeft, m_nDayTotal));
    update();
}

// ------------------------------------------------------------- message box

void WriteMessageDlg::LimitBodyLength()
{
    // m_bLimiting stops recursion: removing text below raises textChanged, which calls this method
    // again.
    if (m_bLimiting || !m_pBody)
        return;
    QTextDocument* doc = m_pBody->document();
    const int length = doc->characterCount() - 1;  // the last paragraph's end is no text
    const int excess = length - m_nMaxChars;
    if (excess <= 0)
        return;
    // Cut the end of what was just inserted, as a text limit does; when the
    // edit is unknown, cut the end of the text.
    int end = m_nEditPos + m_nEditAdded;
    // Say m_nMaxChars is 10, the box held 8 characters and 5 are pasted at 8: length is 13, excess
    // 3, end 8 + 5 = 13 and start 10, so the last 3 pasted characters go.
    int start = end - excess;
    // When the cut would reach before the inserted text, the edit is unknown (-1), or the end lies
    // past the text, everything after m_nMaxChars is cut.
    if (m_nEditPos < 0 || start < m_nEditPos || end > length) {
        start = m_nMaxChars;
        end = length;
    }
    // Never leave half of a character outside the Basic Multilingual Plane.
    if (start > 0 && doc->characterAt(start).isLowSurrogate() && doc->characterAt(start - 1).isHighSurrogate())
        --start;
    m_bLimiting = true;
    QTextCursor cursor(doc);
    cursor.joinPreviousEditBlock();  // one undo step with the insertion
    // start may have moved back by one so that a surrogate pair is cut whole; one character more
    // than the excess then goes.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    m_bLimiting = false;
    // Marks the edit as used, so a later over-long change with no fresh contentsChange is cut from
    // the end.
    m_nEditPos = -1;
}

void WriteMessageDlg::UpdateCounter()
{
    if (!m_pBody)
        return;
    const QString text = m_pBody->toPlainText();
    const int length = static_cast<int>(text.length());
    // QString::length counts UTF-16 units, so a character outside the Basic Multilingual Plane
    // counts as two.
    m_nBodyLen = length;
    int remaining = std::max(0, m_nMaxChars - length);
    // A body equal to the prompt text counts as empty: the counter shows the full allowance and
    // the text turns grey.
    if (length != 0 && text == BodyPrompt()) {
        remaining = m_nMaxChars;
        SetBodyColor(kPromptColor);
    } else {
        SetBodyColor(kTextColor);
    }
    m_pCounter->setText(CounterText(remaining));
    update(m_pCounter->geometry());
}

void WriteMessageDlg::SetBodyColor(const QColor& color)
{
    // Setting the palette is skipped when the colour is unchanged, because this runs on every text
    // change.
    if (m_cfBody == color)
        return;
    m_cfBody = color;
    QPalette pal = m_pBody->palette();
    pal.setColor(QPalette::Text, color);
    m_pBody->setPalette(pal);
}

// -------------------------------------------------------------------- send

void WriteMessageDlg::Report(int code) const
{
    m_hOwner.SendMessage(WM_SMSRESULT, static_cast<WParam>(code), 0);
}

void WriteMessageDlg::OnSend()
{
    if (!m_pBody || m_bSending)
        return;  // one send at a time
    for (CTransparentBitmapButton* button : {&m_minBtn, &m_closeBtn, &m_sendBtn, &m_cancelBtn})
        button->update();

    m_strNumber = m_pNumber->text();
    // The number must have exactly kNumberLength characters; otherwise the owner is told and
    // nothing is sent.
    if (m_strNumber.length() != kNumberLength) {
        Report(kSmsBadNumber);
        return;
    }
    m_strBody = m_pBody->toPlainText();
    // An empty body, or one equal to the prompt, is not sent.
    if (m_strBody.isEmpty() || m_strBody == BodyPrompt()) {
        Report(kSmsEmptyText);
        return;
    }

    // The body goes to the gateway as UTF-8; the QString copy is kept so that it can be compared
    // with the box once the send succeeds.
    auto job = std::make_shared<SendJob>(SendJob{m_strUserPart, m_endpoints, m_keys, m_strBody.toStdString(),
                                                 m_strNumber.toStdString(), m_strBody, Handle(), m_hOwner});
    // Set before the worker starts, so a second send cannot slip in; kMsgSendDone clears it.
    m_bSending = true;
    if (!StartSmsWorker([job] { RunSend(*job); })) {
        m_bSending = false;
        Report(kSmsSendFailed);
    }
}

void WriteMessageDlg::OpenVerification(WParam wParam)
{
    // Copies the worker's shared_ptr while the worker still blocks in the send, so the VerifyWait
    // lives as long as the connection below.
    const std::shared_ptr<VerifyWait> wait = *reinterpret_cast<const std::shared_ptr<VerifyWait>*>(wParam);
    // A dialog still open from an earlier send is ended first, which releases that worker with
    // kResultCancel.
    if (m_pVerify)
        m_pVerify->EndDialog(VerifyDlg::kResultCancel);
    auto* dialog = new VerifyDlg(m_endpoints, m_keys, m_strUserPart, m_hOwner);
    // The dialog deletes itself once it has closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Hands the dialog's result to the waiting worker; the dialog is the connection's context, so
    // the connection ends with it.
    connect(dialog, &VerifyDlg::finished, dialog, [wait](int result) { wait->Finish(result); });
    m_pVerify = dialog;
    dialog->Open();
}

LResult WriteMessageDlg::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    switch (msg) {
    case kMsgQuota: {
        const auto* quota = reinterpret_cast<const QuotaValues*>(wParam);
        m_nMonthSame = quota->monthSame;
        m_nMonthOther = quota->monthOther;
        m_nDayLeft = quota->dayLeft;
        m_nDayTotal = quota->dayTotal;
        // Only the first fetch sends lParam 1; the refresh after a send leaves the loading flag
        // alone.
        if (lParam == 1)
            m_bQuotaLoading = false;
        ShowQuota();
        return 1;
    }
    case kMsgClearBody: {
        // Text typed while the send ran is not thrown away.
        const auto* sent = reinterpret_cast<const QString*>(wParam);
        if (m_pBody && m_pBody->toPlainText() == *sent)
            m_pBody->clear();
        return 1;
    }
    case kMsgOpenVerify:
        OpenVerification(wParam);
        return 1;
    case kMsgSendDone:
        // The string lives on the worker's stack, so it is copied.
        m_strServerText = *reinterpret_cast<const std::string*>(wParam);
        m_bSending = false;
        return 1;
    default:
        return WindowBase::OnMessage(msg, wParam, lParam);
    }
}

// -------------------------------------------------------- window behaviour

void WriteMessageDlg::OnClose()
{
    // delivered reports whether the owner's window received WM_SMSCLOSED.
    bool delivered = false;
    m_hOwner.SendMessage(WM_SMSCLOSED, 0, 0, &delivered);
    if (!delivered)
        hide();  // nobody to destroy it
}

void WriteMessageDlg::closeEvent(QCloseEvent* e)
{
    // The owner destroys the window; closing by other means asks it too.
    e->ignore();
    OnClose();
}

void WriteMessageDlg::keyPressEvent(QKeyEvent* e)
{
    // Keys the boxes and buttons leave: Enter (not in the message box,
    // which takes it for a new line) sends, Esc closes as the close button.
    if (!(e->modifiers() & ~Qt::KeypadModifier) && !e->isAutoRepeat()) {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            e->accept();
            OnSend();
            return;
        case Qt::Key_Escape:
            e->accept();
            OnClose();
            return;
        default:
            break;
        }
    }
    WindowBase::keyPressEvent(e);
}

void WriteMessageDlg::OnLButtonDown(const QPoint&)
{
    // A press on the window's surface, labels included, drags the window.
    StartDrag();
}

void WriteMessageDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // When the background image cannot be drawn, a plain background with the window title is
    // painted instead.
    if (!DrawSkinImage(painter, QString::fromLatin1(kBackgroundImage), 0, 0))
        PaintFallbackBackground(painter, rect(), windowTitle());
}

}  // namespace norvane
