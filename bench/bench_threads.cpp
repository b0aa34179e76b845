// Rasterization and Find on every core against one thread.
//
// - BM_page_render: Page::render of a vector-heavy letter page at 150 %, on
//   one thread.
// - BM_render_parallel: the same page recorded once and rasterized on every
//   core (DisplayList::render_parallel), the way the page renderer draws it;
//   BM_record: the recording alone, which stays on one thread.
// - BM_find_first / BM_find_again: Find's work over a 1,321-page text
//   document, on a freshly opened document and on one searched before.
//
// Engine only: no window. The thread count in use is reported as a counter.

#include "engine/engine.h"
#include "support/fixtures.h"
#include "suite_documents.h"

// Also built against the code before display lists, for the figures before
// and after: that code searches page by page.
#if __has_include("engine/display_list.h")
#include "engine/display_list.h"
#define HAVE_DISPLAY_LIST 1
#define HAVE_DOCUMENT_SEARCH 1
#endif

#include <benchmark/benchmark.h>

#include <QThread>

#include <memory>

namespace {

constexpr double render_scale = 1.5;
constexpr int vector_paths = 30000;
constexpr int manual_pages = 1321;

const QByteArray &vector_pdf()
{
    static const QByteArray pdf = suite::vector_heavy_pdf(vector_paths);
    return pdf;
}

// 1,321 letter pages of 48 lines of 9-point text; "lighthouse" on every
// fifth line of every seventh page.
const QByteArray &manual_pdf()
{
    static const QByteArray pdf = [] {
        static const char *const words[] = {"harbour", "signal", "keeper", "tide", "beacon", "rock", "shore",
                                            "lantern", "channel", "buoy", "current", "north"};
        QList<fixtures::Page> pages;
        for (int p = 0; p < manual_pages; ++p) {
            fixtures::Page page;
            for (int line = 0; line < 48; ++line) {
                QString text;
                for (int w = 0; text.size() < 95; ++w)
                    text += QLatin1String(words[(p * 7 + line * 3 + w) % 12]) + QLatin1Char(' ');
                if (p % 7 == 0 && line % 5 == 0)
                    text += QStringLiteral("lighthouse");
                page.texts << fixtures::Text{36, 40.0 + line * 15, 9, text};
            }
            pages << page;
        }
        return fixtures::make_pdf(pages);
    }();
    return pdf;
}

const QString query = QStringLiteral("lighthouse");

void BM_page_render(benchmark::State &state)
{
    const auto document = engine::Document::open_memory(vector_pdf());
    const auto page = document->load_page(0);
    for (auto _ : state) {
        QImage image = page->render(render_scale);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["threads"] = 1;
}
BENCHMARK(BM_page_render)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

#ifdef HAVE_DISPLAY_LIST
void BM_render_parallel(benchmark::State &state)
{
    const auto document = engine::Document::open_memory(vector_pdf());
    const auto page = document->load_page(0);
    for (auto _ : state) {
        QImage image = engine::DisplayList::record(*page)->render_parallel(render_scale);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["threads"] = engine::raster_threads();
}
BENCHMARK(BM_render_parallel)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_record(benchmark::State &state)
{
    const auto document = engine::Document::open_memory(vector_pdf());
    const auto page = document->load_page(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::DisplayList::record(*page));
}
BENCHMARK(BM_record)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
#endif

int find_all(const engine::Document &document)
{
    int hits = 0;
#ifdef HAVE_DOCUMENT_SEARCH
    document.search_pages(query, [&](int, const QList<QRectF> &rects) { hits += int(rects.size()); });
#else
    for (int i = 0; i < document.page_count(); ++i)
        hits += int(document.load_page(i)->search(query).size());
#endif
    return hits;
}

void BM_find_first(benchmark::State &state)
{
    int hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = engine::Document::open_memory(manual_pdf());
        state.ResumeTiming();
        hits = find_all(*document);
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.counters["hits"] = hits;
    state.counters["threads"] = QThread::idealThreadCount();
}
BENCHMARK(BM_find_first)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_find_again(benchmark::State &state)
{
    const auto document = engine::Document::open_memory(manual_pdf());
    int hits = find_all(*document);
    for (auto _ : state)
        hits = find_all(*document);
    state.counters["hits"] = hits;
}
BENCHMARK(BM_find_again)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

// `--write=DIR` first writes the two documents there (vector.pdf,
// manual.pdf), for timing other tools on the same files.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrncmp(argv[1], "--write=", 8) == 0) {
        const QString dir = QString::fromLocal8Bit(argv[1] + 8);
        const bool written = fixtures::write_file(dir + QStringLiteral("/vector.pdf"), vector_pdf())
                             && fixtures::write_file(dir + QStringLiteral("/manual.pdf"), manual_pdf());
        return written ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
