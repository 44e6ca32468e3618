#pragma once
// The news feed: a worker fetches the newest article of the operator's news
// channel every 30 minutes and, when it is new, hands title, summary,
// picture and link to the session controller through a NewsItem.

#include "support/Settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

namespace norvane {

inline constexpr const char* kNewsSemaphoreName = "news_semaphore";
// Channel 1; the repeated pageSize is what the feed expects.
inline constexpr const char* kNewsPath =
    "api/getArticalList.do?channels=eqChannelId:1,pageNo:2,pageSize:3,picSize:s91x91,descSize:50,enCode:0,pageSize:1";
inline constexpr const char* kNewsPictureFile = "news_popup.jpg";
inline constexpr size_t kNewsAnswerLimit = 524287;  // bytes; a larger answer counts as none
inline constexpr size_t kNewsTitleChars = 21;
inline constexpr size_t kNewsSummaryChars = 50;
inline constexpr size_t kNewsLinkChars = 256;

// The article shared by the news thread and the session controller. Texts
// are UTF-8 and their limits count characters.
struct NewsItem {
    std::binary_semaphore lock{1};  // "news_semaphore": guards the fields below
    std::atomic<int> stop{0};       // set by the window to end the thread (RequestNewsStop)
    // The thread sleeps on `wake` until its next fetch is due; a stop wakes it.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::string title;
    std::string lastTitle;          // the title last shown; the thread copies it at start
    std::string summary;
    std::string picturePath;
    std::string linkUrl;
    int noPicture = 0;
};

// The fields as the window reads them.
struct NewsSnapshot {
    std::string title;
    std::string summary;
    std::string picturePath;
    std::string linkUrl;
    int noPicture = 0;
};

// Sets item.stop and wakes the thread if it sleeps.
void RequestNewsStop(NewsItem& item);

// Window side: copies the fields under the lock, waiting at most `wait` for
// it; false (out untouched) when the lock could not be had in time.
bool ReadNewsItem(NewsItem& item, NewsSnapshot& out,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// What one answer of the feed carries. Members the answer lacks stay empty.
struct NewsArticle {
    std::optional<std::string> title;    // "articleTitle"
    std::optional<std::string> summary;  // "articleDesc"
    std::optional<std::string> picture;  // "articleFirstPic"
    std::optional<std::string> link;     // "articleUrl"
};

// Walks an answer of the feed. Returns 1 when it holds a new article (a
// "timeStamp" different from lastTimeStamp, which is updated, followed by
// "result" with an article), else 0.
int ParseNewsAnswer(const std::string& answer, int& lastTimeStamp, NewsArticle& article);

// Stores a new article in item under its lock (waiting as long as needed).
// threadLastTitle is the thread's own copy of the last title. Returns true
// when the window is to be told, false when the title's first three
// characters equal those of threadLastTitle (already shown).
bool StoreNewsArticle(NewsItem& item, const NewsArticle& article, const std::string& picturePath,
                      std::string& threadLastTitle);

// At most maxChars characters of UTF-8 text (invalid bytes repaired first).
std::string FirstChars(const std::string& utf8, size_t maxChars);

struct NewsThreadConfig {
    std::string host;                                    // news server (a setting)
    uint16_t port = 80;
    std::string scheme = "http";                         // or "https"
    std::string picturePath;                             // empty: data directory + "news_popup.jpg"
    std::chrono::milliseconds period{1800000};           // one fetch per period
    // Tests: called each time the thread goes to sleep, with the time it
    // means to sleep until.
    std::function<void(std::chrono::steady_clock::time_point deadline)> onSleep;
    // "news ready" (WM_NEWSREADY): called on the news thread after the lock
    // is released, so a blocking send to the window cannot deadlock.
    std::function<void()> onNewsReady;

    static NewsThreadConfig FromSettings(const Settings& settings);
};

// The thread body: fetch, store, tell, wait; until item.stop is set. Returns 0.
int NewsThread(NewsItem& item, const NewsThreadConfig& config);

// Runs NewsThread on a thread of its own. The window clears the stop flag
// through Start, asks it to end with RequestStop and, since onNewsReady may
// be blocked in a send to the window, joins only once Finished() is true or
// while it keeps handling sent messages.
class NewsWorker {
public:
    NewsWorker() = default;
    ~NewsWorker();
    NewsWorker(const NewsWorker&) = delete;
    NewsWorker& operator=(const NewsWorker&) = delete;

    // false when a thread of this worker is still running.
    bool Start(NewsItem& item, NewsThreadConfig config);
    void RequestStop();
    bool Running() const { return m_thread.joinable(); }
    bool Finished() const { return m_finished.load(); }
    void Join();

private:
    NewsItem* m_item = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
};

}  // namespace norvane
