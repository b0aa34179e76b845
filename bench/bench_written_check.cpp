// The check every save makes before the rename, on a 1,321-page document of
// forty lines of text a page (as saved: level 4, Deflate): opening the
// written bytes from memory, the page count and decoding every page's
// content (the copy's pages are decoded only for a page that fails), and for
// scale the level-4 write itself of the same document.

#include "engine/engine.h"
#include "support/fixtures.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int page_count = 1321;

const QByteArray &saved_document()
{
    static const QByteArray bytes = [] {
        QList<fixtures::Page> pages;
        for (int p = 0; p < page_count; ++p) {
            fixtures::Page page;
            for (int line = 0; line < 40; ++line)
                page.texts << fixtures::Text{50, 60 + 17.0 * line, 11,
                                             QStringLiteral("Page %1, line %2: the quick brown fox jumps over the lazy dog")
                                                 .arg(p + 1)
                                                 .arg(line + 1)};
            pages << page;
        }
        return engine::Document::open_memory(fixtures::make_pdf(pages))
            ->save_to_memory(engine::Document::SaveOptions{4, true});
    }();
    return bytes;
}

void BM_check_written(benchmark::State &state)
{
    const auto source = engine::Document::open_memory(saved_document());
    for (auto _ : state)
        engine::check_written(saved_document(), *source);
    state.counters["pages"] = page_count;
    state.counters["MB"] = double(saved_document().size()) / 1e6;
}

void BM_level4_write(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const auto doc = engine::Document::open_memory(saved_document());
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc->save_to_memory(engine::Document::SaveOptions{4, true}));
    }
}

} // namespace

BENCHMARK(BM_check_written)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_level4_write)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
