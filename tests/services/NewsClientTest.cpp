/*
 * Tests the news feed: parsing a JSON answer against the last time stamp, storing an article into
 * NewsItem with length limits and a first-three-characters repeat rule, bounded reads of the item
 * under its lock, and the background worker. The worker fetches the feed every period, downloads
 * the picture and calls onNewsReady. The worker tests run against a recording server. The fixture
 * points the config at it, and the callback snapshots the item into m_shown. TearDown always stops
 * and joins the worker, so a failed assertion leaves no thread running.
 */
#include "services/NewsClient.h"

#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

// Feed fetches are counted by this path, which tells them apart from picture downloads.
const char kFeedPath[] = "/api/getArticalList.do";

std::string Answer(int timeStamp, const std::string& title, const std::string& picture = "",
                   const std::string& extra = "")
{
    // The builder makes one row with title, summary and link. The picture member is added only
    // when it is non-empty, and extra goes inside the row before its closing brace.
    std::string row = "{\"articleTitle\":\"" + title + "\",\"articleDesc\":\"summary of " + title +
                      "\",\"articleUrl\":\"http://news.example/a?id=1\"";
    if (!picture.empty()) row += ",\"articleFirstPic\":\"" + picture + "\"";
    row += extra + "}";
    // timeStamp comes before result, the order the parser needs before it can call an article new.
    return "{\"timeStamp\":" + std::to_string(timeStamp) + ",\"result\":{\"list\":{\"total\":1,\"rows\":[" + row +
           "]}}}";
}

TEST(NewsParseTest, WalkOfTheAnswer)
{
    struct Case {
        const char* what;
        std::string answer;
        int lastTimeStamp;
        int result;
        int lastAfter;
        std::string title;  // "-" when absent
    } cases[] = {
        {"new article", Answer(77, "Hello"), 0, 1, 77, "Hello"},
        {"text before the document", "callback(" + Answer(77, "Hello"), 0, 1, 77, "Hello"},
        {"names in any case",
         "{\"TIMESTAMP\":5,\"Result\":{\"l\":{\"ROWS\":[{\"ArticleTitle\":\"T\"}]}}}", 0, 1, 5, "T"},
        {"same time stamp as last: old", Answer(77, "Hello"), 77, 0, 77, "-"},
        {"result before timeStamp: never new", "{\"result\":{\"l\":{\"rows\":[{\"articleTitle\":\"T\"}]}},\"timeStamp\":9}", 0,
         0, 0, "T"},
        {"no timeStamp", "{\"result\":{\"l\":{\"rows\":[{\"articleTitle\":\"T\"}]}}}", 0, 0, 0, "T"},
        {"timeStamp as text", "{\"timeStamp\":\"9\",\"result\":{\"l\":{\"rows\":[{\"articleTitle\":\"T\"}]}}}", 0, 0,
         0, "T"},
        {"no rows", "{\"timeStamp\":9,\"result\":{\"l\":{\"rows\":[]}}}", 0, 0, 9, "-"},
        {"title that is no string", "{\"timeStamp\":9,\"result\":{\"l\":{\"rows\":[{\"articleTitle\":3}]}}}", 0, 1,
         9, "-"},
        {"not JSON", "<html>busy</html>", 0, 0, 0, "-"},
        {"broken JSON", "{\"timeStamp\":9,", 0, 0, 0, "-"},
        {"empty", "", 0, 0, 0, "-"},
        {"larger than the feed's limit", Answer(8, "x" + std::string(kNewsAnswerLimit, ' ')), 0, 0, 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int last = c.lastTimeStamp;
        NewsArticle article;
        // ParseNewsAnswer returns 1 for a new article and 0 otherwise. last takes a numeric
        // timeStamp even when no row follows ("no rows" leaves 9). A stamp equal to last, a result
        // before the stamp, or a stamp given as text is never new.
        EXPECT_EQ(ParseNewsAnswer(c.answer, last, article), c.result);
        EXPECT_EQ(last, c.lastAfter);
        if (c.result == 1) {
            // The title is checked only for new articles; a title that is not a string leaves it
            // absent.
            EXPECT_EQ(article.title.value_or("-"), c.title);
        }
    }

    int last = 0;
    NewsArticle article;
    ASSERT_EQ(ParseNewsAnswer(Answer(3, "T", "http://p.example/a.jpg"), last, article), 1);
    EXPECT_EQ(article.summary.value_or("-"), "summary of T");
    EXPECT_EQ(article.picture.value_or("-"), "http://p.example/a.jpg");
    EXPECT_EQ(article.link.value_or("-"), "http://news.example/a?id=1");
    // last is now 3, so stamp 4 is new. The missing picture member resets picture to absent rather
    // than keeping the earlier one.
    ASSERT_EQ(ParseNewsAnswer(Answer(4, "T"), last, article), 1);
    EXPECT_FALSE(article.picture.has_value());
}

TEST(NewsStoreTest, LimitsAndTheThreeCharacterRule)
{
    NewsItem item;
    std::string last;
    NewsArticle a;
    std::string title30;
    // Thirty three-byte characters make 90 bytes. The title is cut to 21 characters, which is 63
    // bytes.
    for (int i = 0; i < 30; ++i) title30 += "新";
    a.title = title30;
    a.summary = std::string(60, 's');
    a.link = "http://news.example/" + std::string(300, 'p');
    a.picture = "http://p.example/a.jpg";
    // true means announce. Text is cut to 50 characters and the link to 256 bytes. With a picture,
    // the given path is stored and noPicture is 0.
    EXPECT_TRUE(StoreNewsArticle(item, a, "/data/news_popup.jpg", last));
    EXPECT_EQ(item.title, title30.substr(0, 21 * 3));
    EXPECT_EQ(item.summary, std::string(50, 's'));
    EXPECT_EQ(item.linkUrl.size(), 256u);
    EXPECT_EQ(item.picturePath, "/data/news_popup.jpg");
    EXPECT_EQ(item.noPicture, 0);
    EXPECT_EQ(last, item.title);

    // Same first three characters: stored, but not announced again.
    NewsArticle b;
    b.title = "新新新 another story";
    // The first three characters match the last announced title, so the result is false. The title
    // is replaced all the same, and last is kept.
    EXPECT_FALSE(StoreNewsArticle(item, b, "/data/news_popup.jpg", last));
    EXPECT_EQ(item.title, "新新新 another story");
    // Absent members keep what was there; no picture is said so.
    EXPECT_EQ(item.summary, std::string(50, 's'));
    EXPECT_EQ(item.picturePath, "/data/news_popup.jpg");
    // No picture member sets noPicture to 1 and leaves the old path in place.
    EXPECT_EQ(item.noPicture, 1);

    NewsArticle c;
    c.title = "Fresh";
    c.picture = "";
    // An empty picture counts as no picture. A new title returns true and updates last.
    EXPECT_TRUE(StoreNewsArticle(item, c, "/data/news_popup.jpg", last));
    EXPECT_EQ(item.noPicture, 1);
    EXPECT_EQ(last, "Fresh");
}

TEST(NewsStoreTest, FirstCharsNeverSplitsACharacter)
{
    EXPECT_EQ(FirstChars("abcdef", 3), "abc");
    EXPECT_EQ(FirstChars("ab", 3), "ab");
    EXPECT_EQ(FirstChars("中文字符", 3), "中文字");
    // Counting is by UTF-8 character. The invalid byte is replaced by a three-byte sequence and
    // counts as one character.
    EXPECT_EQ(FirstChars("a\xff" "bc", 3), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(FirstChars("", 3), "");
}

TEST(NewsLockTest, ReaderWaitsBoundedForTheLock)
{
    NewsItem item;
    item.title = "T";
    item.noPicture = 1;
    NewsSnapshot snap;
    // Without a wait argument the read succeeds on a free lock and copies the fields into the
    // snapshot.
    ASSERT_TRUE(ReadNewsItem(item, snap));
    EXPECT_EQ(snap.title, "T");
    EXPECT_EQ(snap.noPicture, 1);

    // Held by the news thread: the window gives up instead of blocking.
    item.lock.acquire();
    NewsSnapshot untouched;
    // The 20 ms wait expires, false is returned, and the snapshot stays untouched.
    EXPECT_FALSE(ReadNewsItem(item, untouched, 20ms));
    EXPECT_EQ(untouched.title, "");
    item.lock.release();
    EXPECT_TRUE(ReadNewsItem(item, snap, 20ms));
}

class NewsThreadTest : public test::HttpTestBase {
protected:
    void SetUp() override
    {
        HttpTestBase::SetUp();
        ASSERT_TRUE(m_server.IsRunning());
        m_config.host = "127.0.0.1";
        m_config.port = m_server.Port();
        m_config.onNewsReady = [this] {
            // The lock is free while the window is told.
            NewsSnapshot snap;
            // A zero wait fails unless the worker released the item's lock before calling the
            // window.
            EXPECT_TRUE(ReadNewsItem(m_item, snap, 0ms));
            m_shown.push_back(snap);
            ++m_ready;
        };
    }
    void TearDown() override
    {
        // Stopping and joining here covers tests that failed before their own stop.
        m_worker.RequestStop();
        m_worker.Join();
        HttpTestBase::TearDown();
    }

    // Waits (with a guard against a hang) until the thread has fetched n times.
    void WaitForFetches(size_t n)
    {
        size_t feeds = 0;
        // The guard allows 2000 × 10 ms, 20 s, counting only feed requests.
        for (int i = 0; i < 2000 && feeds < n; ++i) {
            feeds = 0;
            for (const auto& r : m_server.Requests()) feeds += r.Path() == kFeedPath;
            if (feeds < n) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(feeds, n);
    }

    // Stops the worker and checks it ends (with a guard against a hang).
    void StopAndExpectEnd()
    {
        m_worker.RequestStop();
        // The guard allows 300 × 100 ms, 30 s, for the thread to finish.
        for (int i = 0; i < 300 && !m_worker.Finished(); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(m_worker.Finished());
        m_worker.Join();
    }

    RecordingHttpServer m_server;
    NewsItem m_item;
    NewsThreadConfig m_config;
    NewsWorker m_worker;
    std::vector<NewsSnapshot> m_shown;  // written by the news thread, read after it ends
    std::atomic<int> m_ready{0};
};

TEST_F(NewsThreadTest, FetchesDownloadsPictureAndTellsTheWindow)
{
    // Arbitrary binary bytes, compared with the saved file byte for byte.
    const std::string picture = "\xff\xd8\xff\xe0 picture bytes";
    m_server.SetAnswer("/pics/p1.jpg", picture);
    m_server.SetAnswer(kFeedPath, Answer(1001, "Morning news", m_server.BaseUrl() + "/pics/p1.jpg"));
    m_config.period = 1h;  // one fetch; then the thread waits for stop
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    WaitForFetches(1);
    // The callback follows the picture download, so it is awaited separately, up to 5 s.
    for (int i = 0; i < 500 && m_ready == 0; ++i) std::this_thread::sleep_for(10ms);
    StopAndExpectEnd();

    ASSERT_EQ(m_ready, 1);
    EXPECT_EQ(m_shown[0].title, "Morning news");
    EXPECT_EQ(m_shown[0].summary, "summary of Morning news");
    EXPECT_EQ(m_shown[0].linkUrl, "http://news.example/a?id=1");
    EXPECT_EQ(m_shown[0].picturePath, m_dataDir + "news_popup.jpg");
    EXPECT_EQ(m_shown[0].noPicture, 0);
    EXPECT_EQ(ReadFile(m_dataDir + "news_popup.jpg"), picture);

    std::vector<test::RecordedRequest> got = m_server.Requests();
    // Exactly two requests: the feed first, then the picture.
    ASSERT_EQ(got.size(), 2u);
    // The feed GET uses kNewsPath, User-Agent "request" and the no-cache pair, with no body.
    EXPECT_EQ(got[0].raw, "GET /" + std::string(kNewsPath) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(m_server.Port()) +
                              "\r\nUser-Agent: request\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n");
    EXPECT_EQ(got[1].requestLine, "GET /pics/p1.jpg HTTP/1.1");
}

TEST_F(NewsThreadTest, FailedPictureDownloadLeavesNoPictureBehind)
{
    // The last article's picture is on disk; this one's is an error page.
    const std::string picturePath = m_dataDir + "news_popup.jpg";
    // A picture left on disk from an earlier article.
    std::ofstream(picturePath, std::ios::binary) << "\xff\xd8\xff old picture";
    ScriptedAnswer missing;
    missing.status = 404;
    missing.body = "<html>Not Found</html>";
    m_server.SetAnswer("/pics/p2.jpg", missing);
    m_server.SetAnswer(kFeedPath, Answer(1002, "Evening news", m_server.BaseUrl() + "/pics/p2.jpg"));
    m_config.period = 1h;
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    WaitForFetches(1);
    for (int i = 0; i < 500 && m_ready == 0; ++i) std::this_thread::sleep_for(10ms);
    StopAndExpectEnd();

    ASSERT_EQ(m_ready, 1);
    EXPECT_EQ(m_shown[0].title, "Evening news");
    EXPECT_FALSE(Exists(picturePath)) << "neither the error page nor the old picture stands in for it";
}

TEST_F(NewsThreadTest, RepeatedTitlesAreShownOnce)
{
    // Successive cycles: the same answer again, a title sharing its first
    // three characters, then a different one.
    m_server.SetSequence(kFeedPath, {ScriptedAnswer{200, Answer(1, "Weather today"), "application/json", {}},
                                     ScriptedAnswer{200, Answer(1, "Weather today"), "application/json", {}},
                                     ScriptedAnswer{200, Answer(2, "Weather alert"), "application/json", {}},
                                     ScriptedAnswer{200, Answer(3, "Traffic"), "application/json", {}}});
    // The first stamp and title are new, the repeated answer has an old stamp, and "Weather alert"
    // shares "Wea" with the last title, so it is stored but not announced. "Traffic" is new.
    m_item.lastTitle = "";
    m_config.period = 5ms;
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    // Five fetches use up all four scripted answers.
    WaitForFetches(5);
    StopAndExpectEnd();

    ASSERT_GE(m_shown.size(), 2u);
    EXPECT_EQ(m_shown[0].title, "Weather today");
    // The answers carry no picture member, so noPicture is 1.
    EXPECT_EQ(m_shown[0].noPicture, 1);
    EXPECT_EQ(m_shown[1].title, "Traffic");
    EXPECT_EQ(m_shown.size(), 2u);  // "Traffic" repeats from then on, unannounced
}

TEST_F(NewsThreadTest, LastTitleOfTheWindowIsHonouredAtStart)
{
    m_server.SetAnswer(kFeedPath, Answer(1, "Weather today"));
    // The starting title shares "Wea" with every answer, so nothing is announced.
    m_item.lastTitle = "Weather yesterday";
    m_config.period = 5ms;
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    WaitForFetches(2);
    StopAndExpectEnd();
    EXPECT_EQ(m_ready, 0);
    // The title is still stored even though it was never announced.
    EXPECT_EQ(m_item.title, "Weather today");
}

TEST_F(NewsThreadTest, StopDuringTheWaitEndsTheThread)
{
    // A non-JSON answer shows nothing. With a 1 h period the thread is asleep when the stop
    // arrives.
    m_server.SetAnswer(kFeedPath, "not json");
    m_config.period = 1h;
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    WaitForFetches(1);
    StopAndExpectEnd();
    EXPECT_EQ(m_ready, 0);

    // A stopped worker can be started again (the next login).
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    // Start clears the stop flag, or the new thread would end at once.
    EXPECT_EQ(m_item.stop.load(), 0);
    StopAndExpectEnd();
}

TEST_F(NewsThreadTest, SleepsUntilItsDeadlineAndWakesOnlyForTheStop)
{
    // The thread tells each time it goes to sleep. Over a long period it
    // sleeps once, until the end of the period, and the stop ends it.
    std::mutex mutex;
    // Each entry pairs the time the sleep began with its deadline.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> sleeps;
    m_config.onSleep = [&](std::chrono::steady_clock::time_point deadline) {
        std::lock_guard<std::mutex> lock(mutex);
        sleeps.emplace_back(std::chrono::steady_clock::now(), deadline);
    };
    m_server.SetAnswer(kFeedPath, "not json");
    m_config.period = 1h;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!sleeps.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    StopAndExpectEnd();
    ASSERT_EQ(sleeps.size(), 1u) << "it slept once and was woken only by the stop";
    // The deadline is about one period away: more than 59 min after the test began and at most 1 h
    // after the sleep began.
    EXPECT_GT(sleeps[0].second, started + 59min);
    EXPECT_LE(sleeps[0].second, sleeps[0].first + 1h);

    // Over a short period every fetch comes after the deadline of the sleep
    // before it: a sleep is never cut short.
    // A fetch slower than the period (a loaded machine) leaves nothing to
    // sleep for: wait for sleeps, not for fetches.
    {
        std::lock_guard<std::mutex> lock(mutex);
        sleeps.clear();
    }
    // The same worker is restarted with a short period.
    m_config.period = 100ms;
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sleeps.size() >= 3) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    StopAndExpectEnd();
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> seen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen = sleeps;
    }
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); ++i) {
        // Equal deadlines mean the thread slept again toward the same deadline within one cycle,
        // so no order is checked between them.
        if (seen[i].second != seen[i - 1].second) {  // a new cycle: it fetched in between
            EXPECT_GE(seen[i].first, seen[i - 1].second) << "sleep " << i;
        }
    }
}

TEST_F(NewsThreadTest, NoServerMeansNothingShown)
{
    // Every fetch is refused, once per 5 ms cycle.
    m_config.port = test::RefusingPort();
    m_config.period = 5ms;
    ASSERT_TRUE(m_worker.Start(m_item, m_config));
    // Leaves time for several failing cycles before the stop.
    std::this_thread::sleep_for(50ms);
    StopAndExpectEnd();
    EXPECT_EQ(m_ready, 0);
    // No picture file is created when no fetch succeeds.
    EXPECT_FALSE(Exists(m_dataDir + "news_popup.jpg"));
}

}  // namespace
}  // namespace norvane
