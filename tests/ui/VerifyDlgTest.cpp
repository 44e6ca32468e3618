// The verification-code dialog against a recording gateway and owner.

#include "ui/VerifyDlg.h"

#include "tests/ui/SmsTestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace norvane::test {
namespace {

// The fixture adds, on top of SmsWindowTest, a dialog pointer that nulls itself when the dialog is
// destroyed, and a spy on its finished signal.
class VerifyDlgTest : public SmsWindowTest {
protected:
    void SetUp() override
    {
        SmsWindowTest::SetUp();
        // The secret holds '+', '/' and '=', so the request shows whether they are escaped:
        // "sec+/=" must arrive as "sec%2b%2f%3d".
        smsSecretData.Set("sec+/=");
    }
    void TearDown() override
    {
        // If the dialog is already gone, the QPointer is null and this delete does nothing.
        delete m_dlg.data();
        SmsWindowTest::TearDown();
    }

    VerifyDlg* Open()
    {
        m_dlg = new VerifyDlg(Endpoints(), Keys(), "bob@kelvo.example", m_owner.Handle());
        // The spy is made before Open, so every finished emission from then on is counted,
        // including one fired by deletion.
        m_finished = std::make_unique<QSignalSpy>(m_dlg.data(), &VerifyDlg::finished);
        m_dlg->Open();
        return m_dlg.data();
    }
    QLineEdit* Code() const { return m_dlg->findChild<QLineEdit*>("codeEdit"); }
    bool WaitEnded()
    {
        // An ended dialog might still have a check in flight, so both conditions must hold before
        // results are read.
        return SpinUntil([this] { return m_dlg->IsEnded() && !m_dlg->IsChecking(); });
    }

    QPointer<VerifyDlg> m_dlg;
    std::unique_ptr<QSignalSpy> m_finished;
};

TEST_F(VerifyDlgTest, ChecksTheCodeAndReportsOnlyARejection)
{
    struct Row {
        const char* what;
        const char* code;
        ScriptedAnswer answer;
        std::vector<int> codes;
        const char* error;
    } rows[] = {
        {"accepted", "123456", Answer(200, ResultAnswer(0)), {}, ""},
        {"rejected", "123456", Answer(200, ResultAnswer(-20, "<error>wrong code</error>")), {kSmsVerifyFailed},
         "wrong code"},
        {"empty code still asked", "", Answer(200, ResultAnswer(-21, "<error>empty</error>")), {kSmsVerifyFailed},
         "empty"},
        {"no answer", "123456", Answer(404, ""), {kSmsVerifyFailed}, ""},
    };
    // Each row resets the owner's log and the server's requests, so every row's results stand
    // alone.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_owner.received.clear();
        m_server.ClearRequests();
        m_server.SetAnswer(kVerifyPath, row.answer);
        Open();
        // An empty code is sent as well; the row "empty code still asked" expects a request and a
        // failure.
        Code()->setText(QString::fromUtf8(row.code));
        Click(m_dlg->findChild<QWidget*>("okButton"));
        ASSERT_TRUE(WaitEnded());

        EXPECT_EQ(m_owner.ResultCodes(), row.codes);
        // The result is cancel even when the server accepts the code, so callers learn the outcome
        // only from the owner's result codes.
        EXPECT_EQ(m_dlg->Result(), VerifyDlg::kResultCancel);  // whatever the answer
        EXPECT_EQ(m_finished->count(), 1);
        EXPECT_FALSE(m_dlg->isVisible());
        // The error text is taken from the answer's error element. It is empty when the answer has
        // none, as with the 404.
        EXPECT_EQ(m_dlg->ErrorText(), row.error);

        auto requests = RequestsTo(kVerifyPath);
        ASSERT_EQ(requests.size(), 1u);
        // verifyCode carries the typed text as it stands, including an empty one.
        EXPECT_EQ(QueryValue(requests[0].Target(), "verifyCode"), row.code);
        EXPECT_EQ(QueryValue(requests[0].Target(), "secretData"), "sec%2b%2f%3d");
        // Deleting the dialog here nulls m_dlg, so the next row's Open starts fresh and TearDown
        // has nothing left to delete.
        delete m_dlg.data();
    }
}

TEST_F(VerifyDlgTest, CloseButtonEndsWithoutACheck)
{
    Open();
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Norvane提醒"));
    EXPECT_EQ(Code()->placeholderText(), QStringLiteral("请输入短信验证码"));
    EXPECT_EQ(Code()->geometry(), QRect(42, 100, 130, 26));
    EXPECT_TRUE(m_dlg->isModal());
    Code()->setText(QStringLiteral("123456"));

    Click(m_dlg->findChild<QWidget*>("closeButton"));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(m_dlg->Result(), VerifyDlg::kResultCancel);
    EXPECT_EQ(m_finished->count(), 1);
    // Closing sends nothing to the owner and no request to the server, even though a code was
    // typed.
    EXPECT_TRUE(m_owner.received.empty());
    EXPECT_TRUE(RequestsTo(kVerifyPath).empty());
}

TEST_F(VerifyDlgTest, EnterChecksTheTypedCodeOnce)
{
    m_server.SetAnswer(kVerifyPath, ResultAnswer(-20));
    Open();
    Code()->setFocus();
    QTest::keyClicks(Code(), QStringLiteral("9876"));
    // The first Return starts the check. The second, sent while the check runs, must not start
    // another.
    QTest::keyClick(Code(), Qt::Key_Return);
    QTest::keyClick(Code(), Qt::Key_Return);  // while the first check runs
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(m_dlg->Code(), QStringLiteral("9876"));
    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsVerifyFailed});
    // Two Returns still produce exactly one verify request.
    ASSERT_EQ(RequestsTo(kVerifyPath).size(), 1u);
    EXPECT_EQ(QueryValue(RequestsTo(kVerifyPath)[0].Target(), "verifyCode"), "9876");
}

TEST_F(VerifyDlgTest, DestroyedBeforeItEndsItEndsWithCancel)
{
    Open();
    // The spy belongs to the fixture, not to the dialog, so it is still there to see the finished
    // signal the deletion fires.
    delete m_dlg.data();
    ASSERT_EQ(m_finished->count(), 1);
    EXPECT_EQ(m_finished->at(0).at(0).toInt(), VerifyDlg::kResultCancel);
}

}  // namespace
}  // namespace norvane::test
