// The news popup: layout, the two text-box placements, the picture on its
// background, the link opened by the title and "查看详细>>" (and nothing
// else), and the hover reports.

#include "ui/NewsDlg.h"

#include "ui/NewsFormat.h"
#include "ui/PngUtil.h"
#include "tests/ui/PopupTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>

namespace norvane {
namespace {

using test::BrowserStandIn;
using test::Click;
using test::RecordingOwner;

// Concatenates `n` copies of `unit`; zero or a negative `n` gives an empty string.
std::string Repeat(const std::string& unit, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// Each colour channel may differ by at most 3 and alpha is ignored, which absorbs the small colour
// shifts of JPG compression and drawing.
bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
           std::abs(qBlue(a) - qBlue(b)) <= 3;
}

QRgb SkinPixel(const char* path, QPoint at)
{
    QImage img;
    // A skin image that fails to load is recorded as a test failure, and the pixel is still read.
    EXPECT_TRUE(LoadPng(img, QString::fromLatin1(path)));
    return img.pixel(at);
}

class NewsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The fixture writes a 91 by 91 solid red JPG in a temporary directory; the picture tests
        // look for that red in screenshots.
        m_picture = m_dir.filePath(QStringLiteral("news_popup.jpg")).toStdString();
        QImage red(91, 91, QImage::Format_RGB32);
        red.fill(QColor(220, 20, 20));
        ASSERT_TRUE(red.save(QString::fromStdString(m_picture), "JPG"));
        m_popup = std::make_unique<NewsDlg>(nullptr, &m_owner);
        ASSERT_TRUE(m_popup->Create());
    }

    // The owner's news handler for one article.
    void ShowNews(const NewsSnapshot& news)
    {
        const NewsTexts texts = FormatNewsTexts(news);
        m_popup->SetNoPicture(news.noPicture != 0);
        m_popup->SetNews(texts.title, texts.text, news.picturePath, news.linkUrl);
        if (!m_popup->isVisible()) {
            m_popup->PlaceInSlot(ScreenHeight() / 2 + 73, true);
            ASSERT_TRUE(m_popup->ShowPopup(500, kAwBlend | kAwSlide));
            m_popup->FinishAnimation();
        }
        m_popup->RedrawAll();
    }

    NewsSnapshot Article(bool withPicture)
    {
        NewsSnapshot n;
        n.title = "秋季新品发布会今日举行";
        n.summary = "本次发布会将展示多款新产品";
        n.linkUrl = "http://news.example/articles/42";
        // Without a picture the path is empty and the no-picture flag is 1.
        n.picturePath = withPicture ? m_picture : std::string();
        n.noPicture = withPicture ? 0 : 1;
        return n;
    }

    QRect Rect(int id) const { return m_popup->ControlRect(id); }

    QTemporaryDir m_dir;
    std::string m_picture;
    RecordingOwner m_owner;
    BrowserStandIn m_browser;
    std::unique_ptr<NewsDlg> m_popup;
};

TEST_F(NewsDlgTest, LayoutAndFonts)
{
    struct Case {
        int id;
        QRect rect;
        QString text;
        int weight;
        bool underline;
    } cases[] = {
        {104, QRect(33, 8, 265, 12), QString(), 600, true},
        {101, QRect(108, 46, 190, 70), QString(), 400, false},
        {105, QRect(220, 125, 80, 12), QStringLiteral("查看详细>>"), 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = m_popup->Control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(m_popup->ControlRect(c.id), c.rect);
        EXPECT_EQ(w->geometry().topLeft(), c.rect.topLeft());
        // The height must reach the font's line height, capped at 70 so the 70-high text box
        // passes too.
        EXPECT_GE(w->height(), std::min(QFontMetrics(w->font()).height(), 70)) << "underlines are not cut off";
        EXPECT_EQ(m_popup->ControlText(c.id), c.text);
        EXPECT_EQ(w->font().pixelSize(), 12);
        EXPECT_EQ(w->font().bold(), c.weight >= 600);
        // Weight is compared exactly only below 600; heavier fonts are checked through bold alone.
        if (c.weight < 600) {
            EXPECT_EQ(w->font().weight(), c.weight);
        }
        EXPECT_EQ(w->font().underline(), c.underline);
    }
    // Control 101 is the read-only text box.
    EXPECT_TRUE(qobject_cast<QTextEdit*>(m_popup->Control(101))->isReadOnly());
    EXPECT_NE(m_popup->Control(101), static_cast<QWidget*>(&m_popup->m_hideBtn)) << "101 is also the hide strip";
    EXPECT_EQ(m_popup->windowTitle(), QStringLiteral("Norvane-新邮件提醒")) << "the base caption wins";
}

TEST_F(NewsDlgTest, ArticleTextsReachTheControls)
{
    NewsSnapshot n = Article(true);
    n.title = Repeat("新", 25);
    n.summary = Repeat("闻", 30);
    ShowNews(n);
    // A 25-character title is cut to 20 characters plus "...", while a 30-character summary is
    // shown whole after the prefix, with "..." added.
    EXPECT_EQ(m_popup->ControlText(104), QString::fromUtf8((Repeat("新", 20) + "...").c_str()));
    EXPECT_EQ(m_popup->ControlText(101), QString::fromUtf8(("正文预览：" + Repeat("闻", 30) + "...").c_str()));
    EXPECT_EQ(m_popup->m_strLink, QStringLiteral("http://news.example/articles/42"));
    EXPECT_EQ(m_popup->m_strPicture, QString::fromStdString(m_picture));
}

TEST_F(NewsDlgTest, PictureAndTextPlacement)
{
    const QPoint inPicture(60, 118);  // inside the picture, below the text box
    struct Case {
        const char* what;
        bool noPicture;
        bool pictureExists;
        QRect textRect;
        QRgb expected;
    } cases[] = {
        {"no picture: plain background, wide text", true, false, QRect(15, 38, 280, 70),
         SkinPixel("res\\popup_bg.png", inPicture)},
        {"picture at (16, 41), text beside it", false, true, QRect(108, 38, 190, 70), qRgb(220, 20, 20)},
        {"picture file gone: the news background shows", false, false, QRect(108, 38, 190, 70),
         SkinPixel("res\\news_popup_bg.png", inPicture)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewsSnapshot n = Article(!c.noPicture);
        // The path names a file that was never written.
        if (!c.pictureExists && !c.noPicture) n.picturePath = m_dir.filePath(QStringLiteral("gone.jpg")).toStdString();
        ShowNews(n);
        EXPECT_EQ(Rect(101), c.textRect);
        const QImage shot = m_popup->grab().toImage();
        EXPECT_TRUE(Near(shot.pixel(inPicture), c.expected))
            << std::hex << shot.pixel(inPicture) << " vs " << c.expected;
    }
    // The picture's own top-left corner lands at (16, 41).
    ShowNews(Article(true));
    const QImage shot = m_popup->grab().toImage();
    // (17, 42) lies just inside the picture's top-left corner and must be red; (14, 39) lies just
    // outside and must not be.
    EXPECT_TRUE(Near(shot.pixel(17, 42), qRgb(220, 20, 20)));
    EXPECT_FALSE(Near(shot.pixel(14, 39), qRgb(220, 20, 20)));
}

TEST_F(NewsDlgTest, TitleAndLinkOpenTheArticleElsewhereDrags)
{
    struct Case {
        const char* what;
        int id;
        bool opens;
    } cases[] = {
        {"title", 104, true},
        {"查看详细>>", 105, true},
        {"text", 101, false},
        {"background", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_browser.urls.clear();
        ShowNews(Article(true));
        // Case id 0 presses a background point instead of a control.
        const QPoint at = c.id ? Rect(c.id).center() : QPoint(150, 141);
        // A press alone, with no release, must already open the link and hide the popup, while
        // elsewhere it starts a drag; the release after each case ends that drag before the next.
        test::Press(m_popup.get(), at);
        if (c.opens) {
            EXPECT_EQ(m_browser.urls, std::vector<std::string>{"http://news.example/articles/42"});
            EXPECT_FALSE(m_popup->isVisible());
        } else {
            EXPECT_TRUE(m_browser.urls.empty());
            EXPECT_TRUE(m_popup->isVisible());
            EXPECT_TRUE(m_popup->IsDragging());
        }
        test::Release(m_popup.get(), at);
    }

    // An address that is no web page is not handed on; the popup still goes.
    NewsSnapshot bad = Article(true);
    bad.linkUrl = "file:///etc/passwd";
    m_browser.urls.clear();
    ShowNews(bad);
    // The popup hides even though the browser gets no address.
    Click(m_popup.get(), Rect(105).center());
    EXPECT_TRUE(m_browser.urls.empty());
    EXPECT_FALSE(m_popup->isVisible());
}

// The popup is retracted into the edge when the next article arrives: the
// news thread has already written the new picture over the old file. The
// retracted popup keeps showing its own article until it takes the new
// one, and then takes all of it.
TEST_F(NewsDlgTest, RetractedPopupTakesTheNewArticleWhole)
{
    const QPoint inPicture(60, 118);
    auto slide = [this](bool out) {
        out ? m_popup->SlideFromEdge() : m_popup->SlideToEdge();
        // Drives the slide timer by hand for up to 100 ticks until the slide reports it is done.
        for (int i = 0; i < 100 && !m_popup->m_bSlideDone; ++i) m_popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    };
    ShowNews(Article(true));
    slide(false);
    ASSERT_EQ(m_popup->m_bDocked, 1);

    QImage blue(91, 91, QImage::Format_RGB32);
    blue.fill(QColor(20, 20, 220));
    // The picture file is overwritten with blue while the popup is docked; sliding out still shows
    // red, so the picture shown is the one read for that article, not the file read again.
    ASSERT_TRUE(blue.save(QString::fromStdString(m_picture), "JPG"));
    slide(true);
    EXPECT_TRUE(Near(m_popup->grab().toImage().pixel(inPicture), qRgb(220, 20, 20)))
        << "the old article keeps its own picture";
    slide(false);

    NewsSnapshot next = Article(true);
    next.title = "冬季运动会开幕";
    next.summary = "今天的新闻";
    next.linkUrl = "http://news.example/articles/43";
    // The next article is handed over while docked; after sliding out, its texts, its blue picture
    // and its link must all show together.
    m_popup->SetArticle(next);
    slide(true);

    const NewsTexts texts = FormatNewsTexts(next);
    EXPECT_EQ(m_popup->ControlText(104), texts.title);
    EXPECT_EQ(m_popup->ControlText(101), texts.text);
    EXPECT_TRUE(Near(m_popup->grab().toImage().pixel(inPicture), qRgb(20, 20, 220)));
    m_browser.urls.clear();
    Click(m_popup.get(), Rect(105).center());
    EXPECT_EQ(m_browser.urls, std::vector<std::string>{"http://news.example/articles/43"});
}

TEST_F(NewsDlgTest, PictureThatIsNoImageShowsNone)
{
    // An error page saved under the picture's name, or a cut file.
    const QPoint inPicture(60, 118);
    // Each pass writes bytes that are not a loadable image over the picture file, then hands the
    // article over again.
    for (const char* bytes : {"<html><body>404 Not Found</body></html>", "\xff\xd8\xff\xe0\x00\x10JFIF"}) {
        SCOPED_TRACE(bytes);
        ShowNews(Article(true));
        {
            QFile file(QString::fromStdString(m_picture));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        m_popup->SetArticle(Article(true));
        // Bytes that do not decode leave no picture, and the news background shows where the
        // picture would be.
        EXPECT_TRUE(m_popup->m_picture.isNull());
        const QImage shot = m_popup->grab().toImage();
        EXPECT_TRUE(Near(shot.pixel(inPicture), SkinPixel("res\\news_popup_bg.png", inPicture)))
            << std::hex << shot.pixel(inPicture);
        // Restore a real picture for the next round.
        QImage red(91, 91, QImage::Format_RGB32);
        red.fill(QColor(220, 20, 20));
        ASSERT_TRUE(red.save(QString::fromStdString(m_picture), "JPG"));
    }
}

TEST_F(NewsDlgTest, HoverReportsAndHandCursor)
{
    ShowNews(Article(false));
    struct Case {
        int id;
        Qt::CursorShape shape;
    } cases[] = {{104, Qt::PointingHandCursor}, {105, Qt::PointingHandCursor}, {101, Qt::ArrowCursor}, {0, Qt::ArrowCursor}};
    // Each move over a control or the background must add exactly one hover report with code 4007;
    // the hand cursor shows only over the title and the link.
    size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        test::MoveOver(m_popup.get(), c.id ? Rect(c.id).center() : QPoint(150, 141));
        EXPECT_EQ(m_popup->cursor().shape(), c.shape);
        EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4007), ++reports);
    }
    // Leaving the popup must give one report with code 4006, and none with 4008 or 4009.
    test::LeaveFor(m_popup.get(), m_popup->WindowRect().topLeft() - QPoint(40, 40));
    EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4006), 1u);
    EXPECT_EQ(m_owner.Count(WM_POPUPHOVER, 4008) + m_owner.Count(WM_POPUPHOVER, 4009), 0u);
}

}  // namespace
}  // namespace norvane
