/*
 * Measures JsonParse on generated news-feed answers with 1, 100 and 5000 articles. Each article
 * holds escaped Unicode and slashes, integers, a fraction, a boolean and null, so each value kind
 * goes through the parser.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/JsonReader.h"

namespace {

using namespace norvane;

// A news-feed answer with state.range(0) articles.
std::string MakeFeed(int articles) {
    // For 2 articles the text is {"result":{"total":2,"list":[{...},{...}]}}.
    std::string text = "{\"result\":{\"total\":" + std::to_string(articles) + ",\"list\":[";
    for (int i = 0; i < articles; ++i) {
        if (i) text += ',';
        text += "{\"id\":" + std::to_string(1000 + i) +
                ",\"title\":\"\\u65b0\\u95fb title " + std::to_string(i) +
                "\",\"url\":\"http:\\/\\/news.example\\/a\\/" + std::to_string(i) +
                ".html\",\"pic\":\"http:\\/\\/img.example\\/s91x91.jpg\",\"desc\":\"A short description\","
                "\"score\":4.5,\"top\":false,\"tag\":null}";
    }
    return text + "]}}";
}

void BM_JsonParse(benchmark::State& state) {
    const std::string text = MakeFeed(static_cast<int>(state.range(0)));
    // One byte more than the text, for the terminating NUL written below.
    std::vector<char> buffer(text.size() + 1);
    JsonBlockAllocator allocator;
    for (auto _ : state) {
        // Parsing changes the buffer, so each round copies the answer in,
        // as the clients do with their work buffer.
        std::copy(text.begin(), text.end(), buffer.begin());
        buffer[text.size()] = '\0';
        // Freed before each parse so blocks from the last round are released rather than piling
        // up; the freeing is timed with the parse.
        allocator.Free();
        benchmark::DoNotOptimize(JsonParse(buffer.data(), allocator));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParse)->Arg(1)->Arg(100)->Arg(5000);

}  // namespace
