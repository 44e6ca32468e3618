// The new-mail popup: its layout, the mail database it opens, paging, the
// shortened texts on its controls, the empty batch, hover reports, and the
// subject click that opens the shown mail by mailbox kind.

#include "ui/PopNewMailDlg.h"

#include "services/HttpClient.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "support/TripleDes.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/ui/PopupTestSupport.h"
#include "platform/Fonts.h"
#include "ui/PopupControls.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace norvane {
namespace {

using test::BrowserStandIn;
using test::Click;
using test::RecordedRequest;
using test::RecordingHttpServer;
using test::RecordingOwner;
using test::WaitUntil;

const char kTokenPath[] = "/mailApi/api/getAccessToken.do";
const char kLoginPath[] = "/mailApi/api/sSOVmailLogin.do";

std::string Repeat(const std::string& unit, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

MailSummary Mail(int n)
{
    MailSummary m;
    m.frommail = "sender" + std::to_string(n) + "@kelvo.example";
    m.frommailname = "发件人" + std::to_string(n);
    m.date = "2024-05-0" + std::to_string(n) + " 09:30";
    m.subject = "第" + std::to_string(n) + "封邮件的主题";
    m.mailbody = "正文预览 " + std::to_string(n);
    m.msid = n - 1;
    m.messageid = "UIDL-" + std::to_string(n);
    return m;
}

QPoint Centre(const QRect& r) { return r.center(); }

class PopNewMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ::setenv("APPDATA", m_dir.path().toLocal8Bit().constData(), 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        m_logPath = GetDataDir() + "log.txt";
        ASSERT_EQ(Logger::Instance().Open(m_logPath), 0);
        HttpGlobalInit();
        HttpTimeouts t;
        t.connect = 5;
        t.lowSpeedTime = 5;
        t.total = 20;
        SetHttpTimeouts(t);

        ASSERT_TRUE(m_server.IsRunning());
        m_settings.databaseKey = "dbkey123";
        m_settings.mailApiHost = "127.0.0.1";
        m_settings.mailApiPort = m_server.Port();
        m_settings.mailApiAppKey = "12345678901";
        m_settings.mailApiAppSecret = "0123456789abcdef0123456789abcdef";
        m_settings.mailApiPasswordKey1 = "pwdkey01";
        m_settings.mailApiPasswordKey2 = "pwdkey02";
        m_settings.mailApiPasswordKey3 = "pwdkey03";
        m_settings.kelvoHomePage = "http://mail.kelvo.example/";
        m_settings.webSysId = "100000001";
        m_settings.webAppKey = "fedcba9876543210fedcba9876543210";
        m_settings.webSignKey1 = "signkey1";
        m_settings.webSignKey2 = "signkey2";
        m_settings.webSignKey3 = "signkey3";
        m_settings.webPersonalBaseUrl = "http://mail.orvik.example";
        m_settings.webEnterpriseBaseUrl = "http://corp.orvik.example";
    }
    void TearDown() override
    {
        m_popup.reset();
        Logger::Instance().Close();
    }

    void MakePopup()
    {
        m_popup = std::make_unique<PopNewMailDlg>(m_settings, nullptr, &m_owner);
        ASSERT_TRUE(m_popup->Create());
        m_popup->m_strAccount = "alice@kelvo.example";
        m_popup->m_strPassword = "secret";
        m_popup->m_nMailboxKind = kMailboxKelvo;
    }

    // What the owner does when a check found mail.
    void Announce(const std::vector<MailSummary>& batch)
    {
        m_popup->m_mails = batch;
        m_popup->m_nTotal = static_cast<int>(batch.size());
        m_popup->m_nCurrent = 1;
        m_popup->ShowPage(1, m_popup->m_nTotal, m_popup->m_mails);
        if (!m_popup->isVisible()) {
            m_popup->PlaceInSlot(ScreenHeight() / 2 - 73, false);
            ASSERT_TRUE(m_popup->ShowPopup(300, kAwBlend | kAwHorNegative));
            m_popup->FinishAnimation();
            m_popup->RedrawTexts();
        }
    }

    QRect Rect(int id) const { return m_popup->ControlRect(id); }
    QString Text(int id) const { return m_popup->ControlText(id); }

    std::string Log() const
    {
        std::ifstream in(m_logPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::vector<RecordedRequest> RequestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : m_server.Requests())
            if (r.Path() == path) out.push_back(r);
        return out;
    }

    QTemporaryDir m_dir;
    std::string m_logPath;
    RecordingHttpServer m_server;
    Settings m_settings;
    RecordingOwner m_owner;
    BrowserStandIn m_browser;
    std::unique_ptr<PopNewMailDlg> m_popup;
};

TEST_F(PopNewMailTest, LayoutFontsAndColours)
{
    MakePopup();
    const QColor black(Qt::black), link(8, 110, 194), orange(255, 138, 0);
    struct Case {
        int id;
        QRect rect;
        QString text;
        bool bold;
        QColor colour;
    } cases[] = {
        {11, QRect(35, 8, 260, 12), QStringLiteral(" "), true, black},
        {13, QRect(18, 28, 80, 12), QString(), false, black},
        {129, QRect(98, 28, 35, 12), QStringLiteral("From:"), false, black},
        {12, QRect(133, 28, 170, 12), QStringLiteral(" "), false, link},
        {126, QRect(18, 42, 280, 80), QString(), false, black},
        {127, QRect(135, 125, 20, 12), QStringLiteral("1"), false, orange},
        {128, QRect(155, 125, 30, 12), QStringLiteral("/0"), false, black},
        {123, QRect(40, 125, 70, 12), QStringLiteral("<<上一封"), false, link},
        {124, QRect(200, 125, 70, 12), QStringLiteral("下一封>>"), false, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = m_popup->Control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(m_popup->ControlRect(c.id), c.rect);
        EXPECT_EQ(w->geometry().topLeft(), c.rect.topLeft());
        EXPECT_EQ(w->width(), c.rect.width());
        EXPECT_GE(w->height(), QFontMetrics(w->font()).height()) << "no glyph is cut off at the bottom";
        EXPECT_EQ(Text(c.id), c.text);
        EXPECT_EQ(w->font().pixelSize(), 12);
        EXPECT_EQ(w->font().bold(), c.bold);
        if (!c.bold) {
            EXPECT_EQ(w->font().weight(), 400);
        }
        EXPECT_FALSE(w->font().underline());
        const QPalette::ColorRole role = c.id == 126 ? QPalette::Text : QPalette::WindowText;
        EXPECT_EQ(w->palette().color(role), c.colour);
        EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the popup";
        EXPECT_FALSE(w->autoFillBackground()) << "drawn over the skin";
    }
    auto* body = qobject_cast<QTextEdit*>(m_popup->Control(126));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->isReadOnly());
    EXPECT_EQ(m_popup->windowTitle(), QStringLiteral("Norvane-新邮件提醒"));
    EXPECT_EQ(m_popup->m_hideBtn.ControlId(), 101);

    // The "宋体" stand-in really has Chinese glyphs.
    const QFontMetrics fm(m_popup->m_fontNormal);
    for (QChar c : QStringLiteral("下一封无主题"))
        EXPECT_TRUE(fm.inFont(c)) << QFontInfo(m_popup->m_fontNormal).family().toStdString();
}

TEST_F(PopNewMailTest, MailDatabaseOpensAndLogs)
{
    struct Case {
        const char* what;
        std::string key;
        bool opened;
        const char* line;
    } cases[] = {
        {"deployment key", "dbkey123", true, "---mail_info_table Init Ok----end InitMailDB--------\r\n"},
        {"key too short", "short", false, "mail_info_table Init error\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Logger::Instance().Open(m_logPath), 0);
        m_settings.databaseKey = c.key;
        MakePopup();
        ASSERT_NE(m_popup->m_pMailDb, nullptr);
        EXPECT_EQ(m_popup->m_pMailDb->IsOpened(), c.opened);
        EXPECT_EQ(m_popup->m_pMailDb->Path(), GetDataDir() + "norvane.db");
        EXPECT_EQ(m_popup->m_pMailDb->Table(), "mail_info_table");
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        // The owner stores the batch through it; a failed open only fails that.
        EXPECT_EQ(m_popup->m_pMailDb->SaveMails("alice@kelvo.example", std::vector<MailSummary>{Mail(1)}),
                  c.opened ? 0 : -1);
        Announce({Mail(1)});
        EXPECT_EQ(Text(11), Q(Mail(1).subject));
    }
}

TEST_F(PopNewMailTest, PagingByClickStaysWithinTheBatch)
{
    MakePopup();
    Announce({Mail(1), Mail(2), Mail(3)});
    EXPECT_EQ(Text(127), QStringLiteral("1"));
    EXPECT_EQ(Text(128), QStringLiteral("/3"));
    EXPECT_EQ(Text(11), Q(Mail(1).subject));

    const QPoint next = Centre(Rect(124)), prev = Centre(Rect(123));
    Click(m_popup.get(), prev);
    EXPECT_EQ(m_popup->m_nCurrent, 1) << "no page before the first";
    EXPECT_EQ(Text(127), QStringLiteral("1"));

    for (int expected : {2, 3}) {
        m_popup->m_bFreshPage = 0;
        Click(m_popup.get(), next);
        EXPECT_EQ(m_popup->m_nCurrent, expected);
        EXPECT_EQ(Text(127), QString::number(expected));
        EXPECT_EQ(Text(128), QStringLiteral("/3"));
        EXPECT_EQ(Text(11), Q(Mail(expected).subject));
        EXPECT_EQ(Text(12), Q(Mail(expected).frommailname));
        EXPECT_EQ(Text(13), Q(Mail(expected).date));
        EXPECT_EQ(Text(126), Q(Mail(expected).mailbody));
        EXPECT_EQ(m_popup->m_bFreshPage, 1) << "a new page re-arms the owner's retract";
    }
    Click(m_popup.get(), next);
    EXPECT_EQ(m_popup->m_nCurrent, 3) << "no page after the last";
    Click(m_popup.get(), prev);
    EXPECT_EQ(m_popup->m_nCurrent, 2);
    EXPECT_EQ(Text(11), Q(Mail(2).subject));

    // A press on the body or the index only drags.
    for (int id : {126, 127, 128}) {
        test::Press(m_popup.get(), Centre(Rect(id)));
        EXPECT_TRUE(m_popup->IsDragging()) << id;
        test::Release(m_popup.get(), Centre(Rect(id)));
        EXPECT_EQ(m_popup->m_nCurrent, 2) << id;
        EXPECT_TRUE(m_popup->isVisible()) << id;
    }
    EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, 0), 0u);
    EXPECT_TRUE(m_browser.urls.empty());
}

TEST_F(PopNewMailTest, ShortenedTextsOnTheControls)
{
    MakePopup();
    struct Case {
        const char* what;
        MailSummary mail;
        std::string subject, sender, body;
    } cases[] = {
        {"20-character subject whole",
         {"a@x.example", "张三", "d1", Repeat("题", 20), "正文", 0, "u"},
         Repeat("题", 20), "张三", "正文"},
        {"21-character subject cut",
         {"a@x.example", "张三", "d1", Repeat("题", 21), "正文", 0, "u"},
         Repeat("题", 20) + "...", "张三", "正文"},
        {"no subject", {"a@x.example", "张三", "d1", "", "正文", 0, "u"}, "无主题", "张三", "正文"},
        {"25-character name cut, empty body shows the whole subject",
         {"a@x.example", Repeat("名", 25), "d1", Repeat("S", 22), "", 0, "u"},
         Repeat("S", 20) + "...", Repeat("名", 24) + "...", Repeat("S", 22)},
        {"no name shows the address; one-character body shows the subject",
         {"someone@orvik.example", "", "d1", "Hi", ".", 0, "u"}, "Hi", "someone@orvik.example", "Hi"},
        {"111-character body cut",
         {"a@x.example", "张三", "d1", "s", Repeat("文", 111), 0, "u"}, "s", "张三", Repeat("文", 110) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Announce({c.mail});
        EXPECT_EQ(Text(11), Q(c.subject));
        EXPECT_EQ(Text(12), Q(c.sender));
        EXPECT_EQ(Text(13), Q(c.mail.date));
        EXPECT_EQ(Text(126), Q(c.body));
        EXPECT_EQ(m_popup->m_bNoMail, 0);
    }

    // Markup in a subject is shown as it is, never interpreted.
    Announce({{"a@x.example", "<b>x</b>", "d", "<img src=x>", "<i>y</i>", 0, "u"}});
    EXPECT_EQ(qobject_cast<QLabel*>(m_popup->Control(11))->textFormat(), Qt::PlainText);
    EXPECT_EQ(Text(11), QStringLiteral("<img src=x>"));
    EXPECT_EQ(Text(126), QStringLiteral("<i>y</i>"));
}

TEST(FitToWidth, CutTextEndsInAnEllipsis)
{
    const QFontMetrics fm(SongFont(12, 0));
    const QString name = QStringLiteral("欧阳诸葛司马上官夏侯皇甫慕容长孙宇文轩辕令狐钟离");
    const struct {
        QString text;
        int width;
        bool whole;
    } cases[] = {
        {QStringLiteral("短名"), 170, true},
        {name, fm.horizontalAdvance(name), true},  // exactly fits
        {name, fm.horizontalAdvance(name) - 1, false},
        {name, 170, false},
        {QStringLiteral("a.very.long.sender.name@kelvo.example"), 100, false},
        {name, 0, false},
    };
    for (const auto& c : cases) {
        const QString fitted = FitToWidth(c.text, fm, c.width);
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.width));
        EXPECT_LE(fm.horizontalAdvance(fitted), std::max(c.width, 0));
        if (c.whole) {
            EXPECT_EQ(fitted, c.text);
        } else if (!fitted.isEmpty()) {
            EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
            EXPECT_TRUE(c.text.startsWith(fitted.chopped(1)));
        }
    }
}

// A sender name too wide for its 170 pixels is drawn cut with "…" after
// the last whole character, while the control keeps the whole text.
TEST_F(PopNewMailTest, LongSenderIsDrawnWithAnEllipsis)
{
    MakePopup();
    MailSummary m = Mail(1);
    m.frommailname = "欧阳诸葛司马上官夏侯皇甫慕容长孙宇文轩辕令狐钟离";
    Announce({m});
    const QString shown = Text(PopNewMailDlg::kIdSender);
    EXPECT_EQ(shown, Q(m.frommailname));
    auto* sender = qobject_cast<QLabel*>(m_popup->Control(PopNewMailDlg::kIdSender));
    ASSERT_NE(sender, nullptr);

    // The same label drawn by hand with the fitted text and with the whole one.
    const int visible = m_popup->width() - sender->x();
    const auto drawn = [&](const QString& text) {
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setAlignment(sender->alignment());
        plain.setFont(sender->font());
        plain.setPalette(sender->palette());
        plain.setMargin(0);
        plain.setIndent(0);
        plain.resize(sender->size());
        plain.setText(text);
        return plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QString fitted = FitToWidth(shown, QFontMetrics(sender->font()), std::min(sender->width(), visible));
    ASSERT_TRUE(fitted.endsWith(QChar(0x2026)));
    const QImage actual = sender->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(actual, drawn(fitted)) << "drawn cut with an ellipsis";
    EXPECT_NE(actual, drawn(shown)) << "not sliced mid-glyph";
}

TEST_F(PopNewMailTest, EmptyBatchShowsItsTextsAndOpensTheInboxOnce)
{
    MakePopup();
    m_popup->ShowPage(0, 0, {});
    EXPECT_EQ(Text(11), QStringLiteral("无主题"));
    EXPECT_EQ(Text(13), QStringLiteral("无"));
    EXPECT_EQ(Text(12), QStringLiteral("无"));
    EXPECT_EQ(Text(126), QStringLiteral("您暂时没有新邮件，马上联系您的好友吧..."));
    EXPECT_EQ(Text(127), QStringLiteral("0"));
    EXPECT_EQ(Text(128), QStringLiteral("/0"));
    EXPECT_EQ(m_popup->m_bNoMail, 1);
    EXPECT_EQ(m_popup->m_bFreshPage, 1);

    // Paging has nothing to move to.
    m_popup->m_nCurrent = 1;
    m_popup->OnNextMail();
    m_popup->OnPrevMail();
    EXPECT_EQ(m_popup->m_nCurrent, 1);

    m_popup->PlaceInSlot(ScreenHeight() / 2 - 73, false);
    ASSERT_TRUE(m_popup->ShowPopup(300, kAwBlend | kAwHorNegative));
    m_popup->FinishAnimation();
    Click(m_popup.get(), Centre(Rect(11)));
    EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, 0), 1u);
    EXPECT_FALSE(m_popup->isVisible());
    EXPECT_FALSE(m_popup->SignOnPending()) << "the owner opens the inbox; no second sign-on";
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(PopNewMailTest, HoverReportsAndHandCursor)
{
    MakePopup();
    Announce({Mail(1), Mail(2)});
    struct Case {
        int id;  // 0: the background
        Qt::CursorShape shape;
    } cases[] = {
        {11, Qt::PointingHandCursor}, {123, Qt::PointingHandCursor}, {124, Qt::PointingHandCursor},
        {126, Qt::ArrowCursor},       {12, Qt::ArrowCursor},         {0, Qt::ArrowCursor},
    };
    size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QPoint at = c.id ? Centre(Rect(c.id)) : QPoint(150, 141);
        test::MoveOver(m_popup.get(), at);
        EXPECT_EQ(m_popup->cursor().shape(), c.shape);
        EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4009), ++reports) << "every move is reported";
    }
    test::LeaveFor(m_popup.get(), m_popup->WindowRect().topLeft() - QPoint(50, 50));
    EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4008), 1u);
    EXPECT_EQ(m_owner.got.back(), std::make_pair(WM_POPUPHOVER, WParam{4008}));
}

// Kinds 2 and 3: the signed login URL is built locally and opened at once;
// anything else asks the owner.
TEST_F(PopNewMailTest, SubjectClickByKind)
{
    MakePopup();
    struct Case {
        const char* what;
        int kind;
        std::string base;  // "" when the owner is asked instead
    } cases[] = {
        {"Orvik", kMailboxOrvikPersonal, "http://mail.orvik.example"},
        {"Orvik enterprise", kMailboxOrvikEnterprise, "http://corp.orvik.example"},
        {"other mailbox", 4, ""},
        {"unknown kind", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_browser.urls.clear();
        m_owner.got.clear();
        m_popup->m_nMailboxKind = c.kind;
        m_popup->m_strAccount = "bob@orvik.example";
        Announce({Mail(1), Mail(2), Mail(3)});
        Click(m_popup.get(), Centre(Rect(124)));
        ASSERT_EQ(m_popup->m_nCurrent, 2);
        Click(m_popup.get(), Centre(Rect(11)));
        EXPECT_FALSE(m_popup->isVisible()) << "hidden after the click";
        if (c.base.empty()) {
            EXPECT_TRUE(m_browser.urls.empty());
            EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, 0), 1u);
            continue;
        }
        EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, 0), 0u);
        ASSERT_EQ(m_browser.urls.size(), 1u);
        const std::string prefix = c.base + "/webmail/loginSingle.perform?sysId=100000001&appSignature=";
        const std::string& url = m_browser.urls[0];
        ASSERT_EQ(url.substr(0, prefix.size()), prefix);
        std::string cipher;
        const std::string hex = url.substr(prefix.size());
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            cipher += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        std::string doc;
        ASSERT_EQ(TripleDesDecrypt(cipher, "signkey1", "signkey2", "signkey3", doc), 0);
        EXPECT_EQ(doc.rfind("{account:\"bob@orvik.example\",timeStamp:", 0), 0u) << doc;
        EXPECT_NE(doc.find(",messageId:\"UIDL-2\",flag:\"1\"}"), std::string::npos) << "the shown mail: " << doc;
    }
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// Kelvo: the mail API on a worker; the window stays responsive meanwhile,
// and the page opened is the one for the mail shown when the click came.
TEST_F(PopNewMailTest, KelvoSubjectClickSignsOnWithTheShownMail)
{
    std::atomic<bool> release{false};
    m_server.SetHandler(kTokenPath, [&](const RecordedRequest&) {
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        test::ScriptedAnswer a;
        a.body = "{\"accessToken\":\"tok-9\",\"errorCode\":0}";
        return a;
    });
    m_server.SetAnswer(kLoginPath, "http://mail.kelvo.example/sso?k=1");
    MakePopup();
    MailSummary second = Mail(2);
    second.subject = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters: shown cut, sent whole
    Announce({Mail(1), second, Mail(3)});
    Click(m_popup.get(), Centre(Rect(124)));
    EXPECT_EQ(Text(11), QStringLiteral("ABCDEFGHIJKLMNOPQRST..."));
    Click(m_popup.get(), Centre(Rect(11)));

    // The click has returned while the server still holds the token request.
    EXPECT_FALSE(m_popup->isVisible());
    EXPECT_TRUE(m_popup->SignOnPending());
    ASSERT_TRUE(m_server.WaitForRequests(1, std::chrono::seconds(10)));
    EXPECT_TRUE(m_browser.urls.empty());
    release = true;

    ASSERT_TRUE(WaitUntil([&] { return !m_browser.urls.empty() && !m_popup->SignOnPending(); }));
    EXPECT_EQ(m_browser.urls, std::vector<std::string>{"http://mail.kelvo.example/sso?k=1"});
    const auto tokens = RequestsTo(kTokenPath);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].body.rfind("accountName=alice&", 0), 0u) << tokens[0].body;
    const auto logins = RequestsTo(kLoginPath);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, "accountName=alice&messageId=UIDL-2&subject=ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(logins[0].Header("AccessToken"), "tok-9");
    EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, 0), 0u);

    // Shown again with the next batch: the next click opens that mail.
    m_server.ClearRequests();
    m_browser.urls.clear();
    Announce({Mail(3)});
    Click(m_popup.get(), Centre(Rect(11)));
    ASSERT_TRUE(WaitUntil([&] { return !m_browser.urls.empty() && !m_popup->SignOnPending(); }));
    ASSERT_EQ(RequestsTo(kLoginPath).size(), 1u);
    EXPECT_NE(RequestsTo(kLoginPath)[0].body.find("messageId=UIDL-3"), std::string::npos);
}

// The popup goes away while its sign-on waits for the server: nothing is
// opened afterwards and nothing touches the destroyed window.
TEST_F(PopNewMailTest, DestroyedWhileSigningOn)
{
    m_server.SetHandler(kTokenPath, [&](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test::ScriptedAnswer a;
        a.body = "{\"accessToken\":\"tok\"}";
        return a;
    });
    m_server.SetAnswer(kLoginPath, "http://mail.kelvo.example/sso?k=2");
    MakePopup();
    Announce({Mail(1)});
    Click(m_popup.get(), Centre(Rect(11)));
    ASSERT_TRUE(m_popup->SignOnPending());
    ASSERT_TRUE(m_server.WaitForRequests(1, std::chrono::seconds(10)));
    m_popup.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_browser.urls.empty());
}

}  // namespace
}  // namespace norvane
