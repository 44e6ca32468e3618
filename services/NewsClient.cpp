/*
 * Fetches the news feed on a worker thread and hands the newest article to the window through a
 * shared NewsItem. NewsThread loops: HttpFetchText gets the answer, ParseNewsAnswer turns it into
 * a NewsArticle, the picture is downloaded, and StoreNewsArticle copies the shortened texts into
 * the item under its semaphore. onNewsReady is called only after that semaphore is released. The
 * window reads the item with ReadNewsItem and ends the loop through RequestNewsStop, which sets
 * the stop flag and wakes the condition variable the thread sleeps on between fetches. NewsWorker
 * owns the thread and refuses a second Start while the first is still running.
 */
#include "services/NewsClient.h"

#include "services/HttpClient.h"
#include "support/DataDir.h"
#include "support/Encoding.h"
#include "support/JsonReader.h"
#include "support/Log.h"

#include <strings.h>

#include <cstdio>

#include <vector>

namespace norvane {

namespace {

// Names are compared ignoring ASCII case, and a node without a name never matches.
bool NameIs(const JsonNode* node, const char* name)
{
    return node->name != nullptr && ::strcasecmp(node->name, name) == 0;
}

// Returns the first direct child with that name. A null parent gives null, as a missing name does,
// so calls can be chained on nodes that may be absent.
const JsonNode* ChildNamed(const JsonNode* parent, const char* name)
{
    for (const JsonNode* n = parent ? parent->firstChild : nullptr; n; n = n->nextSibling) {
        if (NameIs(n, name)) return n;
    }
    return nullptr;
}

// The optional is empty when the member is missing, is not a string, or has no text. NewsArticle
// relies on this to tell an absent member from an empty one.
std::optional<std::string> StringMember(const JsonNode* object, const char* name)
{
    const JsonNode* n = ChildNamed(object, name);
    if (!n || n->type != JsonType::String || !n->stringValue) return std::nullopt;
    return std::string(n->stringValue);
}

}  // namespace

// Characters are counted by their lead bytes. For "héllo" with maxChars 2, h and é are counted at
// bytes 0 and 1 and é's continuation byte is skipped. The lead byte at index 3 then cuts the
// result to its first three bytes, "hé". Text no longer than maxChars is returned whole.
std::string FirstChars(const std::string& utf8, size_t maxChars)
{
    std::string text = AnsiToUtf8(utf8);
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Count lead bytes only, so a character is never split.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

bool ReadNewsItem(NewsItem& item, NewsSnapshot& out, std::chrono::milliseconds wait)
{
    // All fields are copied during one hold of the semaphore, so the window never mixes the parts
    // of two articles.
    if (!item.lock.try_acquire_for(wait)) return false;
    out.title = item.title;
    out.summary = item.summary;
    out.picturePath = item.picturePath;
    out.linkUrl = item.linkUrl;
    out.noPicture = item.noPicture;
    item.lock.release();
    return true;
}

int ParseNewsAnswer(const std::string& answer, int& lastTimeStamp, NewsArticle& article)
{
    article = NewsArticle{};
    if (answer.size() > kNewsAnswerLimit) return 0;
    size_t start = answer.find_first_of("{[");
    if (start == std::string::npos) return 0;
    // JsonParse is given a NUL-terminated copy that starts at the first brace or bracket, so any
    // bytes before the JSON are skipped.
    std::vector<char> buffer(answer.begin() + static_cast<std::ptrdiff_t>(start), answer.end());
    buffer.push_back('\0');
    JsonBlockAllocator allocator(JsonBlockAllocator::kDefaultBlockSize);
    const JsonNode* root = JsonParse(buffer.data(), allocator);
    if (!root) return 0;

    bool isNew = false;
    bool haveArticle = false;
    // Only top-level members are examined, in order. "timeStamp" must come before "result",
    // because the loop stops at "result" and a timestamp placed after it leaves isNew false.
    for (const JsonNode* n = root->firstChild; n; n = n->nextSibling) {
        if (NameIs(n, "timeStamp") && n->type == JsonType::Integer) {
            // NewsThread passes lastTimeStamp as 0, so an answer whose timeStamp is 0 is treated
            // as already seen.
            if (n->intValue == lastTimeStamp) return 0;  // the answer already seen
            lastTimeStamp = n->intValue;
            isNew = true;
        } else if (NameIs(n, "result") && n->type == JsonType::Object) {
            // "rows" is looked up among the children of result's first child, and only its first
            // row is read.
            const JsonNode* rows = ChildNamed(n->firstChild, "rows");
            const JsonNode* first = rows ? rows->firstChild : nullptr;
            if (first) {
                haveArticle = true;
                article.title = StringMember(first, "articleTitle");
                article.summary = StringMember(first, "articleDesc");
                article.picture = StringMember(first, "articleFirstPic");
                article.link = StringMember(first, "articleUrl");
            }
            break;
        }
    }
    // Without an article there is nothing to show in this cycle.
    return isNew && haveArticle ? 1 : 0;
}

bool StoreNewsArticle(NewsItem& item, const NewsArticle& article, const std::string& picturePath,
                      std::string& threadLastTitle)
{
    bool alreadyShown = false;
    item.lock.acquire();
    // A missing title leaves the item's title as it was and alreadyShown false, so the window is
    // still told.
    if (article.title) {
        item.title = FirstChars(*article.title, kNewsTitleChars);
        // Only three characters are compared. "Sale ends" arriving after "Sale starts" shares
        // "Sal", so it counts as already shown and threadLastTitle keeps the older title.
        if (FirstChars(item.title, 3) == FirstChars(threadLastTitle, 3))
            alreadyShown = true;
        else
            threadLastTitle = item.title;
    }
    if (article.summary) item.summary = FirstChars(*article.summary, kNewsSummaryChars);
    // Without a picture, picturePath keeps its previous value; noPicture is the field that tells
    // the window to ignore it.
    if (!article.picture || article.picture->empty()) {
        item.noPicture = 1;
    } else {
        item.picturePath = picturePath;
        item.noPicture = 0;
    }
    if (article.link) item.linkUrl = FirstChars(*article.link, kNewsLinkChars);
    item.lock.release();
    return !alreadyShown;
}

NewsThreadConfig NewsThreadConfig::FromSettings(const Settings& settings)
{
    NewsThreadConfig config;
    config.host = settings.newsHost;
    config.port = settings.newsPort;
    config.scheme = settings.newsScheme;
    return config;
}

int NewsThread(NewsItem& item, const NewsThreadConfig& config)
{
    std::string threadLastTitle;
    // lastTitle is read once under the semaphore. After that, the thread compares only against its
    // own copy.
    item.lock.acquire();
    threadLastTitle = item.lastTitle;
    item.lock.release();
    const std::string picturePath =
        config.picturePath.empty() ? GetDataDir() + kNewsPictureFile : config.picturePath;

    while (!item.stop.load()) {
        const auto cycleStart = std::chrono::steady_clock::now();
        int lastTimeStamp = 0;  // cleared every cycle: only the title tells a repeat
        std::string answer;
        HttpFetchText(answer, config.host, config.port, kNewsPath, "request", kNewsAnswerLimit, config.scheme);
        NewsArticle article;
        if (ParseNewsAnswer(answer, lastTimeStamp, article) == 1) {
            if (article.picture && !article.picture->empty()) {
                // The last article's picture never stands in for this one's.
                std::remove(picturePath.c_str());
                DownloadToFile(picturePath, *article.picture);
            }
            if (StoreNewsArticle(item, article, picturePath, threadLastTitle) && config.onNewsReady)
                config.onNewsReady();
        }
        // Asleep until the next fetch is due, or the stop.
        const auto deadline = cycleStart + config.period;
        std::unique_lock<std::mutex> lock(item.wakeMutex);
        // Both the flag and the clock are tested again after each wake, so a spurious wakeup goes
        // back to sleep. onSleep is called before every wait, not once per cycle.
        while (!item.stop.load() && std::chrono::steady_clock::now() < deadline) {
            if (config.onSleep) config.onSleep(deadline);
            item.wake.wait_until(lock, deadline);
        }
    }
    return 0;
}

void RequestNewsStop(NewsItem& item)
{
    {
        // Under the lock, so that the flag cannot be set between the
        // thread's test of it and its wait.
        std::lock_guard<std::mutex> lock(item.wakeMutex);
        item.stop = 1;
    }
    item.wake.notify_all();
}

NewsWorker::~NewsWorker()
{
    // The stop request comes first; without it, Join would wait until the thread's next fetch is
    // due.
    RequestStop();
    Join();
}

bool NewsWorker::Start(NewsItem& item, NewsThreadConfig config)
{
    // A finished thread is joined here before a new one replaces it, because assigning to a
    // joinable std::thread terminates the program.
    if (m_thread.joinable()) {
        if (!m_finished.load()) return false;
        m_thread.join();
    }
    m_item = &item;
    m_finished = false;
    // The flag is cleared before the thread starts, so a stop requested for the previous run
    // cannot end the new one at once.
    item.stop = 0;
    m_thread = std::thread([this, &item, config = std::move(config)] {
        NewsThread(item, config);
        // m_finished is set after NewsThread returns, so Finished() tells the window that Join
        // will not block.
        m_finished = true;
    });
    return true;
}

void NewsWorker::RequestStop()
{
    if (m_item) RequestNewsStop(*m_item);
}

void NewsWorker::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace norvane
