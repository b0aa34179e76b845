// The page renderer against the engine's bare rasterization of the same page
// at the same scale. render_page adds the page load, the hand-over of the image
// to the page view, the (here empty) overlay pass and update_buttons; the goal
// is at most 1.15 × the bare render. BM_render_page_vs_engine times both in one
// loop and reports the ratio of their medians, which holds up on a busy machine.
//
// Runs on the offscreen platform; no display is needed.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "offscreen_main.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

// Text-heavy pages: Letter, A4 and Letter landscape, each filled with lines
// of 9-point text.
QByteArray text_heavy_pdf()
{
    const QString line = QStringLiteral(
        "The quick brown fox jumps over the lazy dog while 0123456789 stamps wait on the page, ");
    QList<fixtures::Page> pages;
    for (const QSizeF size : {QSizeF(612, 792), QSizeF(595, 842), QSizeF(792, 612)}) {
        fixtures::Page page;
        page.width = size.width();
        page.height = size.height();
        for (double y = 40; y < size.height() - 30; y += 11)
            page.texts << fixtures::Text{30, y, 9, (line + line).left(int((size.width() - 60) / 4.6))};
        pages << page;
    }
    return fixtures::make_pdf(pages);
}

// One window with the document open, shared by every benchmark.
struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<PDFLayoutTest> window;
    std::unique_ptr<engine::Document> document;   // the same file, for the bare renders

    Setup()
    {
        const QString path = dir.filePath(QStringLiteral("text.pdf"));
        fixtures::write_file(path, text_heavy_pdf());
        window = std::make_unique<PDFLayoutTest>();
        auto *prompts = new FakePrompts;
        prompts->open_answers << path;
        window->prompts.reset(prompts);
        window->show();
        QCoreApplication::processEvents();
        window->open_pdf();
        QCoreApplication::processEvents();
        // Laid out at its real size, then hidden: the page view's repaint (its
        // drop shadow over the whole page) is not render_page's work, and
        // between timed renders it would only stir the caches.
        window->hide();
        QCoreApplication::processEvents();
        document = engine::Document::open(path);
    }

    static std::unique_ptr<Setup> instance;
    static Setup &get()
    {
        if (!instance)
            instance = std::make_unique<Setup>();
        return *instance;
    }
};

std::unique_ptr<Setup> Setup::instance;

void drain_events(benchmark::State &state)
{
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

// Arguments: page index, scale in percent (0: fit width).
void show_page(PDFLayoutTest &window, int page, int percent)
{
    window.page_number = page;
    if (percent == 0) {
        window.view_selector->setCurrentIndex(0);
    } else {
        window.view_selector->setCurrentIndex(2);
        window.zoom = percent / 100.0;
    }
    window.render_page();
    QCoreApplication::processEvents();
}

void BM_render_page(benchmark::State &state)
{
    Setup &setup = Setup::get();
    PDFLayoutTest &window = *setup.window;
    show_page(window, int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        window.render_page();
        drain_events(state);
    }
    state.counters["scale"] = window.render_scale;
    state.counters["pixels"] = double(window.page_raster.view_size.width()) * window.page_raster.view_size.height();
}

// The bare rasterization: the page loaded once, rendered at the scale that
// render_page used for the same arguments.
void BM_engine_render(benchmark::State &state)
{
    Setup &setup = Setup::get();
    show_page(*setup.window, int(state.range(0)), int(state.range(1)));
    const double scale = setup.window->render_scale;
    const std::unique_ptr<engine::Page> page = setup.document->load_page(int(state.range(0)));
    qint64 pixels = 0;
    for (auto _ : state) {
        const QImage image = page->render(scale);
        pixels = qint64(image.width()) * image.height();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["scale"] = scale;
    state.counters["pixels"] = double(pixels);
}

// Page index × (fit width, 100 %, 200 %).
void arguments(benchmark::internal::Benchmark *bench)
{
    for (int page : {0, 1, 2})
        for (int percent : {0, 100, 200})
            bench->Args({page, percent});
    bench->Unit(benchmark::kMillisecond);
}

// Both in one loop, so that a machine busy with other work slows them alike:
// the counters are the median times of each and their ratio.
void BM_render_page_vs_engine(benchmark::State &state)
{
    using clock = std::chrono::steady_clock;
    Setup &setup = Setup::get();
    PDFLayoutTest &window = *setup.window;
    show_page(window, int(state.range(0)), int(state.range(1)));
    const double scale = window.render_scale;
    const std::unique_ptr<engine::Page> page = setup.document->load_page(int(state.range(0)));
    std::vector<double> bare;
    std::vector<double> full;
    const auto time = [](auto &&work) {
        const auto start = clock::now();
        work();
        return std::chrono::duration<double, std::milli>(clock::now() - start).count();
    };
    const auto engine_render = [&] {
        const QImage image = page->render(scale);
        benchmark::DoNotOptimize(image.constBits());
    };
    const auto window_render = [&] { window.render_page(); };
    for (auto _ : state) {
        bare.push_back(time(engine_render));
        full.push_back(time(window_render));
        drain_events(state);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["engine_ms"] = median(bare);
    state.counters["render_page_ms"] = median(full);
    state.counters["ratio"] = median(full) / median(bare);
}

BENCHMARK(BM_engine_render)->Apply(arguments);
BENCHMARK(BM_render_page)->Apply(arguments);
BENCHMARK(BM_render_page_vs_engine)->Apply(arguments);

} // namespace

int main(int argc, char **argv)
{
    // The window goes before the application.
    return run_offscreen_benchmarks(argc, argv, [] { Setup::instance.reset(); });
}
