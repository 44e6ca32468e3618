// The new-mail popup: its layout, the mail database it opens, paging, the
// shortened texts on its controls, the account line, the empty batch, hover
// reports, and the subject click that asks the owner to open the shown mail.

#include "ui/PopNewMailDlg.h"

#include "support/DataDir.h"
#include "support/Log.h"
#include "tests/ui/PopupTestSupport.h"
#include "platform/Fonts.h"
#include "ui/PopupControls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace norvane {
namespace {

using test::BrowserStandIn;
using test::Click;
using test::RecordingOwner;

// Tests for PopNewMailDlg. Each test points APPDATA at a temporary directory, opens the logger
// there, and builds the popup from a Settings object that carries the database key. Announce does
// what an owner does with a batch: it fills m_mails, m_nTotal and m_nCurrent, calls ShowPage, and
// shows the popup only if it is hidden. Tests then read control texts and rectangles by control id
// and click through the shared helpers. RecordingOwner collects the WM_OPENMAILBOX and
// WM_POPUPHOVER messages the popup posts, and BrowserStandIn's URL list must stay empty because
// the popup opens no page itself.
std::string Repeat(const std::string& unit, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// Converts a UTF-8 std::string so it can be compared with the QString texts of the controls.
QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

// Every field embeds n, so a page's texts show which mail it displays. msid is n - 1, while
// messageid carries n itself.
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
    m.account = "alice@kelvo.example";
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
        // The log sits in the data directory, the same one the database path is checked against in
        // MailDatabaseOpensAndLogs.
        m_logPath = GetDataDir() + "log.txt";
        ASSERT_EQ(Logger::Instance().Open(m_logPath), 0);
        // With this key the database opens; the "short" case in MailDatabaseOpensAndLogs shows a
        // shorter key failing.
        m_settings.databaseKey = "dbkey123";
    }
    void TearDown() override
    {
        // The popup is destroyed while the logger is still open, so anything logged during its
        // teardown still has a log to go to.
        m_popup.reset();
        Logger::Instance().Close();
    }

    void MakePopup()
    {
        m_popup = std::make_unique<PopNewMailDlg>(m_settings, nullptr, &m_owner);
        ASSERT_TRUE(m_popup->Create());
    }

    // What the owner does when a check found mail.
    void Announce(const std::vector<MailSummary>& batch)
    {
        m_popup->m_mails = batch;
        m_popup->m_nTotal = static_cast<int>(batch.size());
        m_popup->m_nCurrent = 1;
        m_popup->ShowPage(1, m_popup->m_nTotal, m_popup->m_mails);
        // A popup that is already visible only changes page, as it does when the owner announces a
        // second batch.
        if (!m_popup->isVisible()) {
            m_popup->PlaceInSlot(ScreenHeight() / 2 - 73, false);
            ASSERT_TRUE(m_popup->ShowPopup(300, kAwBlend | kAwHorNegative));
            m_popup->FinishAnimation();
            // The texts are redrawn once the popup is in place after the animation.
            m_popup->RedrawTexts();
        }
    }

    QRect Rect(int id) const { return m_popup->ControlRect(id); }
    QString Text(int id) const { return m_popup->ControlText(id); }

    std::string Log() const
    {
        // Reads the whole log as bytes so tests can search for lines that end in \r\n.
        std::ifstream in(m_logPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    size_t OpenRequests() const
    {
        // Counts open requests of any WParam, so it catches a second request for a different mail.
        return static_cast<size_t>(std::count_if(m_owner.got.begin(), m_owner.got.end(),
                                                 [](const auto& m) { return m.first == WM_OPENMAILBOX; }));
    }

    QTemporaryDir m_dir;
    std::string m_logPath;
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
        {130, QRect(18, 42, 280, 12), QString(), false, QColor(96, 96, 96)},
    };
    // For each control the test checks its rectangle, text, a 12-pixel font, bold only for the
    // subject, and weight 400 otherwise. The body edit (126) is coloured through the Text role and
    // the labels through WindowText. Every control lets mouse events through to the popup and
    // paints no background of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = m_popup->Control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(m_popup->ControlRect(c.id), c.rect);
        EXPECT_EQ(w->geometry().topLeft(), c.rect.topLeft());
        EXPECT_EQ(w->width(), c.rect.width());
        // The rectangles are 12 pixels high, but each widget must be at least one font line tall.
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
    // The account line (130) is created hidden and appears only when a batch needs it.
    EXPECT_FALSE(m_popup->Control(130)->isVisibleTo(m_popup.get())) << "the account line waits for a batch";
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
        // The database object exists even when opening it failed; only IsOpened and SaveMails
        // reflect the failure.
        ASSERT_NE(m_popup->m_pMailDb, nullptr);
        EXPECT_EQ(m_popup->m_pMailDb->IsOpened(), c.opened);
        EXPECT_EQ(m_popup->m_pMailDb->Path(), GetDataDir() + "norvane.db");
        EXPECT_EQ(m_popup->m_pMailDb->Table(), "mail_info_table");
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        // The owner stores the batch through it; a failed open only fails that.
        EXPECT_EQ(m_popup->m_pMailDb->SaveMails("alice@kelvo.example", std::vector<MailSummary>{Mail(1)}),
                  c.opened ? 0 : -1);
        // A popup whose database failed to open still shows a batch normally.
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
    // On page 1, "previous" leaves the page number unchanged.
    Click(m_popup.get(), prev);
    EXPECT_EQ(m_popup->m_nCurrent, 1) << "no page before the first";
    EXPECT_EQ(Text(127), QStringLiteral("1"));

    for (int expected : {2, 3}) {
        // Clearing the flag before each click means that the check after the click proves the
        // click set it.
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
        // The press begins a drag and the release at the same point neither turns the page, hides
        // the popup nor asks to open mail.
        test::Press(m_popup.get(), Centre(Rect(id)));
        EXPECT_TRUE(m_popup->IsDragging()) << id;
        test::Release(m_popup.get(), Centre(Rect(id)));
        EXPECT_EQ(m_popup->m_nCurrent, 2) << id;
        EXPECT_TRUE(m_popup->isVisible()) << id;
    }
    EXPECT_EQ(OpenRequests(), 0u);
    EXPECT_TRUE(m_browser.urls.empty());
}

TEST_F(PopNewMailTest, ShortenedTextsOnTheControls)
{
    MakePopup();
    // Initialisers follow MailSummary's field order: sender address, sender name, date, subject,
    // body, msid, messageid, account. The cases show the rules. A subject is kept whole up to 20
    // characters and otherwise cut to 20 plus "...". A name of 25 is cut to 24 plus "...". A body
    // of 111 is cut to 110 plus "...". An empty or one-character body is replaced by the whole
    // uncut subject, and an empty name by the sender address.
    struct Case {
        const char* what;
        MailSummary mail;
        std::string subject, sender, body;
    } cases[] = {
        {"20-character subject whole",
         {"a@x.example", "张三", "d1", Repeat("题", 20), "正文", 0, "u", ""},
         Repeat("题", 20), "张三", "正文"},
        {"21-character subject cut",
         {"a@x.example", "张三", "d1", Repeat("题", 21), "正文", 0, "u", ""},
         Repeat("题", 20) + "...", "张三", "正文"},
        {"no subject", {"a@x.example", "张三", "d1", "", "正文", 0, "u", ""}, "无主题", "张三", "正文"},
        {"25-character name cut, empty body shows the whole subject",
         {"a@x.example", Repeat("名", 25), "d1", Repeat("S", 22), "", 0, "u", ""},
         Repeat("S", 20) + "...", Repeat("名", 24) + "...", Repeat("S", 22)},
        {"no name shows the address; one-character body shows the subject",
         {"someone@orvik.example", "", "d1", "Hi", ".", 0, "u", ""}, "Hi", "someone@orvik.example", "Hi"},
        {"111-character body cut",
         {"a@x.example", "张三", "d1", "s", Repeat("文", 111), 0, "u", ""},
         "s", "张三", Repeat("文", 110) + "..."},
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
    Announce({{"a@x.example", "<b>x</b>", "d", "<img src=x>", "<i>y</i>", 0, "u", ""}});
    // The label is set to plain text, so tags in the subject appear as literal characters.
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
        // FitToWidth returns the text whole when it fits, including an exact fit. Otherwise it
        // returns a prefix followed by U+2026, and the result may also be empty. Its output is
        // never wider than the width, and for a width of 0 that means empty.
        const QString fitted = FitToWidth(c.text, fm, c.width);
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.width));
        EXPECT_LE(fm.horizontalAdvance(fitted), std::max(c.width, 0));
        if (c.whole) {
            EXPECT_EQ(fitted, c.text);
        } else if (!fitted.isEmpty()) {
            EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
            // chopped(1) removes the ellipsis, and what remains must be the start of the original
            // text.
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
    // Builds a stand-alone label matching the sender label's alignment, font, palette, zero margin
    // and indent, and size, so the only thing that differs is the text.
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
    // The two comparisons together show that the label paints the fitted text, while ControlText
    // still returns the whole name.
    EXPECT_EQ(actual, drawn(fitted)) << "drawn cut with an ellipsis";
    EXPECT_NE(actual, drawn(shown)) << "not sliced mid-glyph";
}

TEST_F(PopNewMailTest, EmptyBatchShowsItsTextsAndOpensTheInboxOnce)
{
    MakePopup();
    // An empty batch fills every control with its placeholder text and sets both m_bNoMail and
    // m_bFreshPage.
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
    // A subject click on an empty batch posts WM_OPENMAILBOX with 0 exactly once and hides the
    // popup.
    Click(m_popup.get(), Centre(Rect(11)));
    EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, 0), 1u);
    EXPECT_EQ(OpenRequests(), 1u) << "asked once, for the inbox";
    EXPECT_FALSE(m_popup->isVisible());
    EXPECT_TRUE(m_browser.urls.empty());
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
        // The subject and both paging links show the hand cursor; the body, the sender and the
        // background keep the arrow.
        const QPoint at = c.id ? Centre(Rect(c.id)) : QPoint(150, 141);
        test::MoveOver(m_popup.get(), at);
        EXPECT_EQ(m_popup->cursor().shape(), c.shape);
        EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4009), ++reports) << "every move is reported";
    }
    // Leaving for a point 50 pixels up and left of the window sends exactly one 4008, and it is
    // the last message received.
    test::LeaveFor(m_popup.get(), m_popup->WindowRect().topLeft() - QPoint(50, 50));
    EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4008), 1u);
    EXPECT_EQ(m_owner.got.back(), std::make_pair(WM_POPUPHOVER, WParam{4008}));
}

// The popup holds no credentials: a click on the subject asks the owner to
// open the shown mail by its number in the batch, and the popup opens no
// page itself.
TEST_F(PopNewMailTest, SubjectClickAsksTheOwnerForTheShownMail)
{
    MakePopup();
    struct Case {
        const char* what;
        int mails;
        int page;  // turned to with "下一封>>" before the click
        WParam sent;
    } cases[] = {
        {"page 3 of 5", 5, 3, 3},
        {"the last page", 5, 5, 5},
        {"a single mail", 1, 1, 1},
        {"an empty batch", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_owner.got.clear();
        std::vector<MailSummary> batch;
        for (int i = 1; i <= c.mails; ++i) batch.push_back(Mail(i));
        Announce(batch);
        ASSERT_TRUE(m_popup->isVisible());
        // Clicks "next" page - 1 times. Announce always starts at page 1, even for an empty batch,
        // hence the max with 1.
        for (int page = 1; page < c.page; ++page) Click(m_popup.get(), Centre(Rect(124)));
        ASSERT_EQ(m_popup->m_nCurrent, std::max(c.page, 1));
        Click(m_popup.get(), Centre(Rect(11)));
        EXPECT_FALSE(m_popup->isVisible()) << "hidden after the click";
        // The WParam is the 1-based number of the shown page in the batch, or 0 for an empty
        // batch. Entry sent - 1 of m_mails is the mail on that page.
        EXPECT_EQ(m_owner.Count(WM_OPENMAILBOX, c.sent), 1u);
        EXPECT_EQ(OpenRequests(), 1u);
        if (c.sent > 0) {
            EXPECT_EQ(m_popup->m_mails[c.sent - 1].messageid, Mail(c.page).messageid) << "the number is the shown mail";
        }
    }
    EXPECT_TRUE(m_browser.urls.empty());
}

MailSummary AccountMail(int n, const std::string& account)
{
    MailSummary m = Mail(n);
    m.account = account;
    return m;
}

// Mails of two accounts interleaved: every page names its own account, as
// the pages turn either way, and the preview moves down a row, still
// whole where it fits and cut with "…" where it does not.
TEST_F(PopNewMailTest, AccountLineFollowsThePages)
{
    MakePopup();
    const std::string work = "alice@kelvo.example", home = "alice.home@orvik.example";
    const std::vector<MailSummary> batch = {AccountMail(1, work), AccountMail(2, home), AccountMail(3, work),
                                            AccountMail(4, home)};
    Announce(batch);
    QWidget* line = m_popup->Control(PopNewMailDlg::kIdAccount);
    ASSERT_NE(line, nullptr);
    const auto expectPage = [&](int page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(m_popup->m_nCurrent, page);
        // The line reads a fixed prefix followed by the page's own account, and its accessible
        // name matches the text.
        const QString shown = QStringLiteral("收件账户: ") + Q(batch[static_cast<size_t>(page - 1)].account);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(Text(PopNewMailDlg::kIdAccount), shown);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), shown);
        EXPECT_EQ(Text(11), Q(Mail(page).subject));
    };
    expectPage(1);
    for (int page : {2, 3, 4}) {
        Click(m_popup.get(), Centre(Rect(124)));
        expectPage(page);
    }
    for (int page : {3, 2}) {
        Click(m_popup.get(), Centre(Rect(123)));
        expectPage(page);
    }

    // The rows stay in order, each below the one before, the preview above
    // the paging row.
    const QRect date = m_popup->Control(13)->geometry(), account = line->geometry(), body = Rect(126);
    // With the account line shown, the body moves from y 42, 80 high, to y 56, 66 high, so it ends
    // at 122 either way, above the paging row at 125.
    EXPECT_EQ(account, QRect(18, 42, 280, QFontMetrics(line->font()).height()));
    EXPECT_GE(account.top(), date.bottom() + 1);
    EXPECT_EQ(body, QRect(18, 56, 280, 66));
    EXPECT_GE(body.top(), account.bottom() + 1);
    EXPECT_LE(body.bottom(), Rect(127).top());

    auto* box = qobject_cast<QTextEdit*>(m_popup->Control(126));
    ASSERT_NE(box, nullptr);
    MailSummary longest = AccountMail(5, home);
    longest.mailbody = Repeat("文", 111);
    MailSummary shortBody = AccountMail(6, work);
    shortBody.mailbody = Repeat("文", 40);
    // The 111-character body no longer fits the smaller box. It is cut with U+2026 after a prefix
    // of the 110-plus-"..." text, and that prefix is longer than 60 characters. The second mail's
    // 40-character body still fits whole.
    Announce({longest, shortBody});
    const QString cut = Text(126);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE((Repeat("文", 110) + "...").rfind(cut.chopped(1).toStdString(), 0) == 0) << cut.toStdString();
    EXPECT_GT(cut.size(), 60) << "cut at the box's last line, not before";
    EXPECT_LE(box->document()->size().height(), box->height()) << "no line sliced at the bottom";
    Click(m_popup.get(), Centre(Rect(124)));
    EXPECT_EQ(Text(126), Q(shortBody.mailbody)) << "a preview that fits is whole";
}

// One account: the popup looks as it always has, unless the owner watches
// several, when even a batch of one account's mail names it.
TEST_F(PopNewMailTest, AccountLineOnlyWhereAccountsNeedTellingApart)
{
    MakePopup();
    MailSummary longest = Mail(1);
    longest.mailbody = Repeat("文", 111);
    MailSummary longestNoAccount = longest;
    longestNoAccount.account.clear();
    struct Case {
        const char* what;
        bool many;
        std::vector<MailSummary> batch;
        bool line;
    } cases[] = {
        {"one account", false, {longest, Mail(2)}, false},
        {"mails without an account", false, {longestNoAccount, AccountMail(2, "")}, false},
        {"two accounts", false, {Mail(1), AccountMail(2, "bob@orvik.example")}, true},
        {"one account's mail, several watched", true, {longest, Mail(2)}, true},
        {"several watched, empty batch", true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The line shows when a non-empty batch mixes two non-empty accounts, or when the owner
        // watches several accounts. Two empty accounts do not count as different.
        m_popup->m_bManyAccounts = c.many;
        Announce(c.batch);
        // An empty batch is shown with ShowPage(0, 0, {}), as in
        // EmptyBatchShowsItsTextsAndOpensTheInboxOnce, after Announce has left page 1.
        if (c.batch.empty())
            m_popup->ShowPage(0, 0, {});
        EXPECT_EQ(m_popup->Control(PopNewMailDlg::kIdAccount)->isVisibleTo(m_popup.get()), c.line);
        EXPECT_EQ(Rect(126), c.line ? QRect(18, 56, 280, 66) : QRect(18, 42, 280, 80));
        // Without the line, the 111-character body keeps the character-count cut of 110 plus "..."
        // rather than the width-fitted ellipsis.
        if (!c.line && !c.batch.empty()) {
            EXPECT_EQ(Text(126), Q(Repeat("文", 110) + "...")) << "the whole preview, as ever";
        }
    }
}

}  // namespace
}  // namespace norvane
