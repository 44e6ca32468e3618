// The SMS compose window against a recording gateway and owner.

#include "ui/WriteMessageDlg.h"

#include "services/HttpClient.h"
#include "tests/ui/SmsTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

namespace norvane::test {
namespace {

// The user part "alice" of this account is used as the gateway account and in the answer file
// names.
const std::string kAccount = "alice@kelvo.example";
// An 11-character number, the one length the send accepts.
const char* const kNumber = "13800138000";

class WriteMessageDlgTest : public SmsWindowTest {
protected:
    void SetUp() override
    {
        SmsWindowTest::SetUp();
        // By default the quota gives 50 same-network and 40 other-network messages for the month,
        // and 10 of 20 for the day, as the first row of the quota test shows on the labels.
        m_server.SetAnswer(kQuotaPath, QuotaAnswer({{"01", 100, 50}, {"02", 100, 40}, {"03", 20, 10}}));
        m_server.SetAnswer(kSendPath, ResultAnswer(0));
    }
    void TearDown() override
    {
        delete m_dlg.data();
        SmsWindowTest::TearDown();
    }

    // Opens the window as the main window does and waits for its quota.
    WriteMessageDlg* Open(const std::string& account = kAccount)
    {
        // The owner's smsWindow is set just as the main window sets it, so owner-side handling
        // finds this window.
        m_dlg = new WriteMessageDlg(m_settings, account, &m_owner);
        m_owner.smsWindow = m_dlg.data();
        m_dlg->Create();
        m_dlg->Place(100, 100, WriteMessageDlg::kWidth, WriteMessageDlg::kHeight, kPlaceShow | kPlaceTop);
        // Open waits until the quota request has ended, so every test starts with the labels
        // filled.
        EXPECT_TRUE(SpinUntil([this] { return m_dlg && !m_dlg->IsQuotaLoading(); }));
        return m_dlg.data();
    }

    // Controls are found by object name; a renamed control makes these return null.
    QLineEdit* Number() const { return m_dlg->findChild<QLineEdit*>("number"); }
    QPlainTextEdit* Body() const { return m_dlg->findChild<QPlainTextEdit*>("body"); }
    QString LabelText(const char* name) const { return m_dlg->findChild<QLabel*>(name)->text(); }
    QWidget* Button(const char* name) const { return m_dlg->findChild<QWidget*>(name); }

    // Fills both boxes and presses send.
    void Send(const QString& number, const QString& text)
    {
        Number()->setText(number);
        Body()->setPlainText(text);
        // Send only fills the boxes and clicks. The caller decides whether to wait for the send to
        // end.
        Click(Button("sendButton"));
    }
    bool WaitSendEnded()
    {
        // The QPointer check stops the wait from dereferencing a window that was destroyed
        // meanwhile.
        return SpinUntil([this] { return m_dlg && !m_dlg->IsSending(); });
    }

    QPointer<WriteMessageDlg> m_dlg;
};

TEST_F(WriteMessageDlgTest, OpensWithTheGatewayQuota)
{
    struct Row {
        const char* what;
        ScriptedAnswer answer;
        const char* month;
        const char* day;
    } rows[] = {
        {"plain", Answer(200, QuotaAnswer({{"01", 100, 50}, {"02", 100, 40}, {"03", 20, 10}})),
         "本月还能发送:同网50条 异网40条", "今日还能发送:10条/共20条"},
        {"today capped by the month's same-network remainder",
         Answer(200, QuotaAnswer({{"01", 100, 3}, {"03", 20, 10}})),
         "本月还能发送:同网3条 异网0条", "今日还能发送:3条/共20条"},
        {"no answer", Answer(404, ""), "本月还能发送:同网0条 异网0条", "今日还能发送:0条/共0条"},
    };
    // Each row opens and deletes its own window, so each one makes its own quota request.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_server.SetAnswer(kQuotaPath, row.answer);
        Open();
        EXPECT_EQ(LabelText("monthQuota"), QString::fromUtf8(row.month));
        EXPECT_EQ(LabelText("dayQuota"), QString::fromUtf8(row.day));
        EXPECT_EQ(LabelText("counter"), QStringLiteral("您还可以输入200个字"));
        delete m_dlg.data();
    }
    // Three windows were opened, so there are three quota requests and nothing else.
    EXPECT_EQ(RequestPaths(), std::vector<std::string>(3, kQuotaPath));
    // The account's user part names the gateway account and its answer files.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(ResponseFilePath("quota.xml", "alice"))));
    EXPECT_TRUE(m_owner.received.empty());
}

TEST_F(WriteMessageDlgTest, OpensAtOnceWhileTheQuotaIsOnItsWay)
{
    // The handler blocks on the gate, which holds the quota answer back while the window is
    // checked.
    m_server.SetHandler(kQuotaPath, [this](const RecordedRequest&) {
        m_gate.Wait();
        return Answer(200, QuotaAnswer({{"01", 100, 7}, {"02", 100, 8}, {"03", 20, 5}}));
    });
    m_dlg = new WriteMessageDlg(m_settings, kAccount, &m_owner);
    m_dlg->Create();
    // Create returns before the quota arrives, so the window is usable at once.
    EXPECT_TRUE(m_dlg->IsQuotaLoading());
    // Until the answer comes, the labels show their placeholder texts.
    EXPECT_EQ(LabelText("monthQuota"), QStringLiteral("月额度"));
    EXPECT_EQ(LabelText("dayQuota"), QStringLiteral("日额度"));

    m_gate.Open();
    ASSERT_TRUE(SpinUntil([this] { return !m_dlg->IsQuotaLoading(); }));
    EXPECT_EQ(LabelText("monthQuota"), QStringLiteral("本月还能发送:同网7条 异网8条"));
    EXPECT_EQ(LabelText("dayQuota"), QStringLiteral("今日还能发送:5条/共20条"));
}

TEST_F(WriteMessageDlgTest, WindowLayoutAndPrompts)
{
    Open();
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Norvane-写短信"));
    EXPECT_EQ(m_dlg->UserPart(), "alice");
    EXPECT_EQ(Number()->placeholderText(), QStringLiteral("请输入对方手机号"));
    EXPECT_EQ(Body()->placeholderText(),
              QStringLiteral("请输入短信内容\n\n免费短信功能目前仅支持Ostrel手机号码注册的Kelvo邮箱帐号"));
    // The body box, not the number box, has the focus on opening.
    EXPECT_EQ(m_dlg->focusWidget(), Body());
    // Buttons take their images' sizes at their places.
    EXPECT_EQ(Button("sendButton")->geometry(), QRect(300, 280, 84, 34));
    EXPECT_EQ(Button("cancelButton")->geometry(), QRect(390, 280, 84, 34));
    EXPECT_EQ(Button("minimizeButton")->geometry(), QRect(428, 1, 25, 25));
    EXPECT_EQ(Button("closeButton")->geometry(), QRect(453, 1, 25, 25));
    // The background is the skin's, or a plain one drawn in its place.
    EXPECT_EQ(m_dlg->grab().toImage().pixelColor(200, 10), QColor(240, 244, 250));
    // With a skin root that holds no skin, the same pixel shows the plain colour drawn in its
    // place.
    SetSkinRoot((m_temp.path() + "/noskin").toStdString());
    EXPECT_EQ(m_dlg->grab().toImage().pixelColor(200, 10), QColor(58, 122, 196));
}

TEST_F(WriteMessageDlgTest, NumberMustBeElevenCharacters)
{
    struct Row {
        const char* number;
        int code;
    } rows[] = {
        {"1380013800", kSmsBadNumber},    // 10
        {"138001380001", kSmsBadNumber},  // 12
        {"", kSmsBadNumber},
        {"1380013800a", kSmsSendOk},  // only the length counts
        {"138 0013 80", kSmsSendOk},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        m_owner.received.clear();
        m_server.ClearRequests();
        Send(QString::fromUtf8(row.number), QStringLiteral("hello"));
        ASSERT_TRUE(WaitSendEnded());
        EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{row.code});
        auto sends = RequestsTo(kSendPath);
        // A refused number never reaches the gateway.
        if (row.code == kSmsBadNumber) {
            EXPECT_TRUE(sends.empty());
        } else {
            ASSERT_EQ(sends.size(), 1u);
            // The receiver is sent exactly as typed, letters and spaces included.
            EXPECT_EQ(DecodeSentMessage(sends[0], m_settings).receiver, row.number);
        }
    }
}

TEST_F(WriteMessageDlgTest, EmptyTextIsRefusedBeforeSending)
{
    Open();
    // Both an empty body and a body holding just the prompt text count as empty.
    for (const QString& text : {QString(), WriteMessageDlg::BodyPrompt()}) {
        m_owner.received.clear();
        Send(QString::fromLatin1(kNumber), text);
        EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsEmptyText});
        // The refusal happens before any send starts, so there is no send to wait for.
        EXPECT_FALSE(m_dlg->IsSending());
    }
    EXPECT_TRUE(RequestsTo(kSendPath).empty());
}

TEST_F(WriteMessageDlgTest, CounterFollowsTheTextAndTheLimitHolds)
{
    Open();
    QPlainTextEdit* body = Body();
    body->setFocus();
    // 150 characters typed leave 200 - 150 = 50.
    QTest::keyClicks(body, QString(150, QLatin1Char('a')));
    EXPECT_EQ(m_dlg->BodyLength(), 150);
    EXPECT_EQ(LabelText("counter"), QStringLiteral("您还可以输入50个字"));
    EXPECT_EQ(m_dlg->BodyColor(), QColor(0, 0, 0));

    // Only 50 of the 60 'b's fit; typing past the limit is dropped.
    QTest::keyClicks(body, QString(60, QLatin1Char('b')));
    EXPECT_EQ(body->toPlainText(), QString(150, QLatin1Char('a')) + QString(50, QLatin1Char('b')));
    EXPECT_EQ(LabelText("counter"), QStringLiteral("您还可以输入0个字"));

    // A paste in the middle keeps what fits of the paste, not the tail.
    body->setPlainText(QString(190, QLatin1Char('a')));
    // With 190 characters present, only 10 of the 15 pasted at position 10 fit. The result is 10
    // 'a' + 10 'X' + 180 'a' = 200, and the text after the cursor stays whole.
    QTextCursor cursor = body->textCursor();
    cursor.setPosition(10);
    body->setTextCursor(cursor);
    body->insertPlainText(QString(15, QLatin1Char('X')));
    EXPECT_EQ(body->toPlainText(),
              QString(10, QLatin1Char('a')) + QString(10, QLatin1Char('X')) + QString(180, QLatin1Char('a')));

    // A character outside the BMP that does not fit is dropped whole.
    body->setPlainText(QString(199, QLatin1Char('a')));
    // The character inserted after this is a surrogate pair of two UTF-16 units. 199 + 2 would
    // pass 200, so it is dropped rather than split.
    body->moveCursor(QTextCursor::End);
    body->insertPlainText(QStringLiteral("𠀋"));
    EXPECT_EQ(body->toPlainText(), QString(199, QLatin1Char('a')));
    EXPECT_EQ(LabelText("counter"), QStringLiteral("您还可以输入1个字"));

    body->clear();
    // Clearing the box resets the counter to the full 200.
    EXPECT_EQ(LabelText("counter"), QStringLiteral("您还可以输入200个字"));
}

TEST_F(WriteMessageDlgTest, SuccessfulSendIsReportedClearsTheTextAndRefreshesTheQuota)
{
    // The second quota answer is the refresh after the send, and it shows one message fewer for
    // both the month and the day.
    m_server.SetSequence(kQuotaPath, {Answer(200, QuotaAnswer({{"01", 100, 50}, {"02", 100, 40}, {"03", 20, 10}})),
                                      Answer(200, QuotaAnswer({{"01", 100, 49}, {"02", 100, 40}, {"03", 20, 9}}))});
    Open();
    // As long as the box takes, Chinese, with characters outside the BMP.
    QString text = QStringLiteral("𠀋你好😀");
    // length() counts UTF-16 units, so the characters outside the BMP count twice toward the
    // limit.
    while (text.length() < WriteMessageDlg::kMaxChars)
        text += QStringLiteral("短信");
    // If the last two-character append overshoots, this trims the text back to exactly kMaxChars
    // units.
    text.truncate(WriteMessageDlg::kMaxChars);
    Send(QString::fromLatin1(kNumber), text);
    ASSERT_TRUE(WaitSendEnded());

    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsSendOk});
    EXPECT_TRUE(Body()->toPlainText().isEmpty());
    EXPECT_EQ(LabelText("monthQuota"), QStringLiteral("本月还能发送:同网49条 异网40条"));
    EXPECT_EQ(LabelText("dayQuota"), QStringLiteral("今日还能发送:9条/共20条"));
    // The requests came in order: the opening quota, the send, then the refresh.
    EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kQuotaPath, kSendPath, kQuotaPath}));

    SentMessage sent = DecodeSentMessage(RequestsTo(kSendPath).at(0), m_settings);
    EXPECT_EQ(sent.text, text.toStdString());
    EXPECT_EQ(sent.receiver, kNumber);
    // The gateway request is decoded with the same settings, so the text, the receiver and the key
    // can be compared with what was sent.
    EXPECT_EQ(sent.key, m_settings.smsMessageKey);
}

TEST_F(WriteMessageDlgTest, GatewayFailuresAreReportedAndKeepTheText)
{
    struct Row {
        const char* what;
        ScriptedAnswer answer;
        int code;
    } rows[] = {
        {"quota exhausted", Answer(200, ResultAnswer(kSmsQuotaExhausted, "<message>no quota</message>")),
         kSmsNoQuota},
        {"refused", Answer(200, ResultAnswer(-3, "<message>refused</message>")), kSmsSendFailed},
        {"no answer", Answer(500, ""), kSmsSendFailed},
        {"not a result", Answer(200, "<response><status>0</status></response>"), kSmsSendFailed},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_owner.received.clear();
        m_server.SetAnswer(kSendPath, row.answer);
        Send(QString::fromLatin1(kNumber), QStringLiteral("hello"));
        ASSERT_TRUE(WaitSendEnded());
        EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{row.code});
        // A failed send leaves the typed text in the box.
        EXPECT_EQ(Body()->toPlainText(), QStringLiteral("hello"));
    }
    // None of these answers sets the server text the window keeps.
    EXPECT_EQ(m_dlg->ServerText(), "");
    // Only the quota request made on opening was seen; a failure triggers no refresh.
    EXPECT_EQ(RequestsTo(kQuotaPath).size(), 1u);  // no refresh after a failure
}

TEST_F(WriteMessageDlgTest, FirstUseReportsThenRunsTheVerificationDialog)
{
    enum Action { kCloseDialog, kWrongCode, kRightCode };
    struct Row {
        const char* what;
        Action action;
        std::vector<int> codes;
    } rows[] = {
        {"closed", kCloseDialog, {kSmsFirstUse}},
        {"wrong code", kWrongCode, {kSmsFirstUse, kSmsVerifyFailed}},
        {"right code", kRightCode, {kSmsFirstUse}},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_owner.received.clear();
        m_server.ClearRequests();
        // The send answer asks for verification and carries a message and a secret. The verify
        // answer depends on the row: 0 for the right code, 7 otherwise.
        m_server.SetAnswer(kSendPath, ResultAnswer(kSmsNeedsVerification,
                                                   "<message>verify first</message><secret>s3/cr+t</secret>"));
        m_server.SetAnswer(kVerifyPath, ResultAnswer(row.action == kRightCode ? 0 : 7, "<error>bad code</error>"));
        Send(QString::fromLatin1(kNumber), QStringLiteral("hello"));

        // The verification dialog is opened asynchronously, so the test waits for it to appear.
        ASSERT_TRUE(SpinUntil([this] { return m_dlg->VerifyWindow() != nullptr; }));
        QPointer<VerifyDlg> dialog = m_dlg->VerifyWindow();
        // 4019 came first; the send waits for the dialog.
        EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsFirstUse});
        // The send stays in progress while the dialog is open.
        EXPECT_TRUE(m_dlg->IsSending());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isModal());

        if (row.action == kCloseDialog) {
            Click(dialog->findChild<QWidget*>("closeButton"));
        } else {
            dialog->findChild<QLineEdit*>("codeEdit")->setText(QStringLiteral("123456"));
            Click(dialog->findChild<QWidget*>("okButton"));
        }
        // The dialog is destroyed on every path, and the send ends only after that.
        ASSERT_TRUE(SpinUntil([&] { return dialog.isNull() && !m_dlg->IsSending(); }));
        EXPECT_EQ(m_owner.ResultCodes(), row.codes);
        // The server text is the message element of the first-use answer.
        EXPECT_EQ(m_dlg->ServerText(), "verify first");

        auto verifies = RequestsTo(kVerifyPath);
        if (row.action == kCloseDialog) {
            EXPECT_TRUE(verifies.empty());
        } else {
            ASSERT_EQ(verifies.size(), 1u);
            EXPECT_EQ(QueryValue(verifies[0].Target(), "verifyCode"), "123456");
            // The secret reaches the verify request form-encoded and decodes back to exactly what
            // the gateway sent.
            EXPECT_EQ(FormDecode(QueryValue(verifies[0].Target(), "secretData")), "s3/cr+t");
        }
        // Even after the right code, the text stays until a send succeeds.
        EXPECT_EQ(Body()->toPlainText(), QStringLiteral("hello"));
    }

    // Activated: the next send goes through.
    m_owner.received.clear();
    // The number and the "hello" text are still in the boxes, so pressing send alone resends them.
    m_server.SetAnswer(kSendPath, ResultAnswer(0));
    Click(Button("sendButton"));
    ASSERT_TRUE(WaitSendEnded());
    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsSendOk});
}

TEST_F(WriteMessageDlgTest, StaysResponsiveDuringASendAndKeepsTextTypedMeanwhile)
{
    // The send answer is held behind m_gate, which keeps the send in progress while the test works
    // the window.
    HoldSendAnswer(ResultAnswer(0));
    Open();
    Send(QString::fromLatin1(kNumber), QStringLiteral("first"));
    // Two requests, the opening quota and the send, show that the send has reached the gateway.
    ASSERT_TRUE(m_server.WaitForRequests(2, std::chrono::seconds(20)));
    ASSERT_TRUE(m_dlg->IsSending());

    // The window thread is free: typing is handled at once.
    Body()->moveCursor(QTextCursor::End);
    // "first and more" is 5 + 9 = 14 characters, leaving 200 - 14 = 186.
    QTest::keyClicks(Body(), QStringLiteral(" and more"));
    EXPECT_EQ(LabelText("counter"), QStringLiteral("您还可以输入186个字"));
    // A second press while the send runs starts nothing.
    Click(Button("sendButton"));

    // Opening the gate releases the held send answer.
    m_gate.Open();
    ASSERT_TRUE(WaitSendEnded());
    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsSendOk});
    // A successful send normally clears the box, but text typed during the send is kept.
    EXPECT_EQ(Body()->toPlainText(), QStringLiteral("first and more"));
    // The second press made while sending produced no second request.
    EXPECT_EQ(RequestsTo(kSendPath).size(), 1u);
}

TEST_F(WriteMessageDlgTest, ClosingDuringASendIsSafeAndTheOutcomeStillReachesTheOwner)
{
    HoldSendAnswer(ResultAnswer(0));
    Open();
    Send(QString::fromLatin1(kNumber), QStringLiteral("hello"));
    ASSERT_TRUE(m_server.WaitForRequests(2, std::chrono::seconds(20)));

    Click(Button("closeButton"));
    // The close button asks the owner exactly once.
    EXPECT_EQ(m_owner.CloseRequests(), 1);
    ASSERT_TRUE(SpinUntil([this] { return m_dlg.isNull(); }));  // destroyed while its worker waits

    m_gate.Open();
    // The window is already gone, but its worker still finishes and reports the result to the
    // owner.
    ASSERT_TRUE(WaitForSmsWorkers(30000));
    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsSendOk});
}

TEST_F(WriteMessageDlgTest, DestroyingTheWindowEndsItsVerificationDialog)
{
    m_server.SetAnswer(kSendPath, ResultAnswer(kSmsNeedsVerification, "<message>m</message><secret>s</secret>"));
    Open();
    Send(QString::fromLatin1(kNumber), QStringLiteral("hello"));
    ASSERT_TRUE(SpinUntil([this] { return m_dlg->VerifyWindow() != nullptr; }));
    QPointer<VerifyDlg> dialog = m_dlg->VerifyWindow();

    delete m_dlg.data();  // as at log-out
    // The dialog is destroyed together with the window, and no SMS worker is left running.
    ASSERT_TRUE(SpinUntil([&] { return dialog.isNull() && RunningSmsWorkers() == 0; }));
    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsFirstUse});
    // The dialog ended without sending any verify request.
    EXPECT_TRUE(RequestsTo(kVerifyPath).empty());
}

TEST_F(WriteMessageDlgTest, CloseAndCancelAskTheOwnerToDestroyTheWindow)
{
    // A new window is opened for each button, and m_dlg follows it.
    for (const char* button : {"closeButton", "cancelButton"}) {
        SCOPED_TRACE(button);
        m_owner.received.clear();
        Open();
        Click(Button(button));
        // Each button sends exactly one WM_SMSCLOSED with wParam 0, and the owner then destroys
        // the window.
        EXPECT_EQ(m_owner.received, (std::vector<std::pair<unsigned, WParam>>{{WM_SMSCLOSED, 0}}));
        EXPECT_TRUE(SpinUntil([this] { return m_dlg.isNull(); }));
    }
}

}  // namespace
}  // namespace norvane::test
