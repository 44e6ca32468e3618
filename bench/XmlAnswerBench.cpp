// The XML answer loader on hostile answers at the size limit and on an
// ordinary one: every answer is refused or read in well under a millisecond
// or two, whatever its shape.
#include <benchmark/benchmark.h>

#include <tinyxml.h>

#include <string>

#include "services/XmlAnswer.h"

namespace {

using namespace norvane;

std::string Fill(std::string head, const std::string& unit, const std::string& tail)
{
    while (head.size() + unit.size() + tail.size() <= kMaxXmlAnswerBytes) head += unit;
    return head + tail;
}

std::string Answer(int which)
{
    switch (which) {
    case 0: return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><result>0</result><msg>ok</msg></r>";
    case 1: return Fill("<?x>", "<a>", "");                          // deep behind a processing instruction
    case 2: return Fill("<?xml version=\"1.0\" >", "<a>", "");       // deep behind a declaration
    case 3: return Fill("<r>", "<a/>", "</r>");                      // as many elements as fit
    case 4: return Fill("<r", " a=\"\"", "/>");                      // as many attributes as fit
    case 5: return Fill("<r><a>", "&#65;&lt;", "</a></r>");           // one long text
    default: {
        // Within every limit: nesting just allowed, the node budget used up.
        // (An element with one attribute counts as two nodes.)
        const int levels = kMaxXmlAnswerDepth - 1;
        std::string text;
        for (int i = 0; i < levels; ++i) text += "<a>";
        for (int i = 0; i < (kMaxXmlNodes - levels) / 2; ++i) text += "<b x=\"1\"/>";
        for (int i = 0; i < levels; ++i) text += "</a>";
        return text;
    }
    }
}

void BM_XmlAnswer(benchmark::State& state)
{
    const std::string text = Answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TiXmlDocument doc;
        benchmark::DoNotOptimize(ParseXmlAnswer(text, doc));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlAnswer)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
