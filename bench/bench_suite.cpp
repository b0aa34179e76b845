// The performance suite: where a user waits, measured side by side in one run
// and printed as one table at the end.
//
// - Rendering at 150 %: the engine's bare rasterization (Page::render of a
//   loaded page), render_page as a page change runs it (it alternates between
//   two equal pages, so that nothing rendered before can be reused), and
//   render_page again for the page on show at the same scale (the path a
//   cache of the shown page serves). On the vector-heavy page and on a page of
//   the text-heavy document.
// - A drag step: text_mouse_move of a pressed stamp on the vector-heavy page.
// - Find over the whole 500-page document (find_text, including its render).
// - Saving the many-objects document: the engine's level-4 save (hashed
//   merging of duplicates, then a level-2 write), a level-2 save of the same
//   copy, and MuPDF's own level 4 of the same copy (pairwise comparison; it
//   runs once and takes about a minute).
//
// Memory, per measurement, over all its runs: the peak of what MuPDF holds
// through the engine's allocator above what it held before the first run
// (exact), and the rise of the process's peak resident set (VmHWM, cleared
// through /proc/self/clear_refs before the first run) above the resident set
// then. The second also counts Qt's images and everything else, but only
// memory the process had not touched before: a buffer that reuses memory
// freed earlier (the C library keeps it) does not show, so it is a lower
// bound; "n/a" where the system offers neither file.

#include "app/pdf_reader.h"
#include "engine/allocator.h"
#include "engine/engine.h"
#include "suite_documents.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double scale = 1.5;

const QByteArray &text_document()
{
    static const QByteArray pdf = suite::text_heavy_pdf();
    return pdf;
}

const QByteArray &vector_document()
{
    static const QByteArray pdf = suite::vector_heavy_pdf();
    return pdf;
}

const QByteArray &many_document()
{
    static const QByteArray pdf = suite::many_objects_pdf();
    return pdf;
}

// --- Memory -----------------------------------------------------------------------

qint64 status_kib(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class PeakMemory
{
public:
    void start()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        rss_known = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        rss_base = status_kib("VmRSS:");
        engine::reset_memory_peak();
        heap_base = engine::memory_in_use();
    }

    void stop(benchmark::State &state) const
    {
        state.counters["heap_peak"] = double(engine::memory_peak() - heap_base);
        const qint64 hwm = status_kib("VmHWM:");
        // The kernel counts resident pages lazily: a rise below its
        // granularity can come out slightly negative.
        state.counters["rss_peak"] =
            rss_known && hwm >= 0 && rss_base >= 0 ? double(std::max<qint64>(0, hwm - rss_base)) * 1024 : -1;
    }

private:
    std::uint64_t heap_base = 0;
    qint64 rss_base = -1;
    bool rss_known = false;
};

// --- A window showing a page at 150 % -------------------------------------------

struct Viewer
{
    PDFLayoutTest window;

    Viewer(const QByteArray &pdf, int page)
    {
        window.show();
        window.document = engine::Document::open_memory(pdf);
        window.view_mode = ViewMode::manual;
        window.zoom = scale;
        window.page_number = page;
        window.render_page();
        QCoreApplication::processEvents();
    }
};

// Runs the posted work of the last call (the horizontal centring, a scroll)
// outside the measured time.
void settle(benchmark::State &state)
{
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

void render_bare(benchmark::State &state, const QByteArray *pdf, int first)
{
    const auto document = engine::Document::open_memory(*pdf);
    const std::unique_ptr<engine::Page> pages[2] = {document->load_page(first), document->load_page(first + 1)};
    pages[0]->render(scale);
    PeakMemory memory;
    memory.start();
    int i = 0;
    for (auto _ : state) {
        const QImage image = pages[i++ % 2]->render(scale);
        benchmark::DoNotOptimize(image.constBits());
    }
    memory.stop(state);
}

void render_full(benchmark::State &state, const QByteArray *pdf, int first)
{
    Viewer viewer(*pdf, first);
    PeakMemory memory;
    memory.start();
    int i = 0;
    for (auto _ : state) {
        viewer.window.page_number = first + (++i % 2);
        viewer.window.render_page();
        settle(state);
    }
    memory.stop(state);
}

void render_again(benchmark::State &state, const QByteArray *pdf, int first)
{
    Viewer viewer(*pdf, first);
    PeakMemory memory;
    memory.start();
    for (auto _ : state) {
        viewer.window.render_page();
        settle(state);
    }
    memory.stop(state);
}

void drag_step(benchmark::State &state)
{
    Viewer viewer(vector_document(), 0);
    PDFLayoutTest &w = viewer.window;
    w.text_input->setText(QStringLiteral("Approved by the harbour master"));
    w.add_text();
    const TextItem &item = w.text_items.back();
    const QPoint grab(int((item.x + 10) * scale), int((item.y - 4) * scale));
    w.text_mouse_press(grab);
    QCoreApplication::processEvents();
    if (!w.dragging_text) {
        state.SkipWithError("the press did not grab the stamp");
        return;
    }
    PeakMemory memory;
    memory.start();
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 40) - 20;
        w.text_mouse_move(grab + QPoint(dx * 3, dx));
        settle(state);
    }
    memory.stop(state);
    w.text_mouse_release(grab);
}

void find_whole_document(benchmark::State &state)
{
    Viewer viewer(text_document(), 0);
    viewer.window.find_input->setText(QLatin1String(suite::find_word));
    PeakMemory memory;
    memory.start();
    for (auto _ : state) {
        viewer.window.find_text();
        settle(state);
    }
    memory.stop(state);
    state.counters["matches"] = double(viewer.window.search_matches.size());
    if (viewer.window.search_matches.size() != suite::find_word_count())
        state.SkipWithError("Find did not find every occurrence");
}

int kept_objects(const QByteArray &pdf)
{
    const QRegularExpression size(QStringLiteral("trailer\\s*<<\\s*/Size (\\d+)"));
    int last = 0;
    for (QRegularExpressionMatchIterator it = size.globalMatch(QString::fromLatin1(pdf)); it.hasNext();)
        last = it.next().captured(1).toInt();
    return last - 1;
}

void save_copy(benchmark::State &state, int garbage, bool library_dedup)
{
    const QByteArray &pdf = many_document();
    engine::Document::SaveOptions options;
    options.garbage = garbage;
    options.library_dedup = library_dedup;
    QByteArray out;
    PeakMemory memory;
    memory.start();
    for (auto _ : state) {
        state.PauseTiming();
        out.clear();
        auto copy = engine::Document::open_memory(pdf);
        state.ResumeTiming();
        out = copy->save_to_memory(options);
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    memory.stop(state);
    state.counters["bytes"] = double(out.size());
    state.counters["objects"] = kept_objects(out);
}

// --- The table --------------------------------------------------------------------

struct Row
{
    const char *name;
    const char *what;
    const char *against = nullptr;
    enum { none, ratio, speedup } compare = none;
    const char *goal = nullptr;
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> list = {
        {"render/bare/vector", "bare rasterization, vector-heavy page, 150 %"},
        {"render/full/vector", "render_page, new page, vector-heavy page", "render/bare/vector", Row::ratio,
         "<= 1.10 x bare"},
        {"render/again/vector", "render_page again, same page and scale", "render/bare/vector", Row::ratio},
        {"render/bare/text", "bare rasterization, text page, 150 %"},
        {"render/full/text", "render_page, new page, text page", "render/bare/text", Row::ratio, "<= 1.10 x bare"},
        {"render/again/text", "render_page again, same page and scale", "render/bare/text", Row::ratio},
        {"drag/vector", "drag step (text_mouse_move), vector-heavy page", "render/bare/vector", Row::ratio,
         "<= 8 ms"},
        {"find/text", "Find over the 500-page document"},
        {"save/level4", "save, level 4 (hashed merging)", "save/level2", Row::ratio, "<= 2 x level 2"},
        {"save/level2", "save, level 2, same copy"},
        {"save/mupdf_level4", "save, MuPDF's own level 4, same copy", "save/level4", Row::speedup,
         ">= 20 x slower than ours; ours no larger"},
    };
    return list;
}

double in_ms(const benchmark::BenchmarkReporter::Run &run)
{
    const double t = run.GetAdjustedRealTime();
    switch (run.time_unit) {
    case benchmark::kNanosecond: return t / 1e6;
    case benchmark::kMicrosecond: return t / 1e3;
    case benchmark::kMillisecond: return t;
    case benchmark::kSecond: return t * 1e3;
    }
    return t;
}

std::string mib(const benchmark::BenchmarkReporter::Run &run, const char *counter)
{
    const auto it = run.counters.find(counter);
    if (it == run.counters.end() || it->second.value < 0)
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", it->second.value / (1024.0 * 1024.0));
    return text;
}

double counter(const benchmark::BenchmarkReporter::Run &run, const char *name)
{
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? -1 : it->second.value;
}

// Collects the runs and prints them as one table when all have run.
class SuiteTable : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context &context) override
    {
        PrintBasicContext(&GetErrorStream(), context);
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            results[name] = run;
            GetErrorStream() << "measured " << name
                             << (run.error_occurred ? " (failed: " + run.error_message + ")" : "") << std::endl;
        }
    }

    void Finalize() override
    {
        std::ostream &out = GetOutputStream();
        out << "\n| measurement | ms per run | runs | against | ratio | goal | MuPDF heap peak MiB "
               "| RSS peak rise MiB | notes |\n|---|---:|---:|---|---:|---|---:|---:|---|\n";
        for (const Row &row : rows()) {
            const auto found = results.find(row.name);
            if (found == results.end())
                continue;
            const Run &run = found->second;
            char line[1024];
            if (run.error_occurred) {
                std::snprintf(line, sizeof line, "| %s | failed: %s | | | | | | | |\n", row.what,
                              run.error_message.c_str());
                out << line;
                continue;
            }
            const double ms = in_ms(run);
            std::string against = "";
            std::string ratio = "";
            std::string verdict = row.goal ? row.goal : "";
            const auto reference = row.against ? results.find(row.against) : results.end();
            if (reference != results.end() && !reference->second.error_occurred) {
                const double ref_ms = in_ms(reference->second);
                char text[64];
                if (row.compare == Row::speedup) {
                    std::snprintf(text, sizeof text, "%.1f x slower", ms / ref_ms);
                    against = std::string("ours (") + row.against + ")";
                } else {
                    std::snprintf(text, sizeof text, "%.2f x", ms / ref_ms);
                    against = row.against;
                }
                ratio = text;
            }
            if (row.goal) {
                bool met = true;
                const std::string name = row.name;
                if (name.rfind("render/full", 0) == 0)
                    met = reference != results.end() && ms <= 1.10 * in_ms(reference->second);
                else if (name == "drag/vector")
                    met = ms <= 8.0;
                else if (name == "save/level4")
                    met = reference != results.end() && ms <= 2.0 * in_ms(reference->second);
                else if (name == "save/mupdf_level4")
                    met = reference != results.end() && ms >= 20.0 * in_ms(reference->second)
                          && counter(reference->second, "bytes") <= counter(run, "bytes");
                verdict += met ? ": met" : ": MISSED";
            }
            std::string notes;
            if (counter(run, "bytes") >= 0) {
                char text[96];
                std::snprintf(text, sizeof text, "%.0f KiB, %.0f objects", counter(run, "bytes") / 1024.0,
                              counter(run, "objects"));
                notes = text;
            }
            if (counter(run, "matches") >= 0)
                notes = std::to_string(int(counter(run, "matches"))) + " matches";
            const std::string runs = run.run_type == Run::RT_Aggregate
                                         ? "median of " + std::to_string(run.repetitions)
                                         : std::to_string(static_cast<long long>(run.iterations));
            std::snprintf(line, sizeof line, "| %s | %.2f | %s | %s | %s | %s | %s | %s | %s |\n", row.what, ms,
                          runs.c_str(), against.c_str(), ratio.c_str(), verdict.c_str(), mib(run, "heap_peak").c_str(),
                          mib(run, "rss_peak").c_str(), notes.c_str());
            out << line;
        }
        out << "\nDocuments: " << suite::text_pages << " text pages; a vector-heavy page; "
            << suite::many_objects() << " objects (" << suite::many_pages << " pages) for the saves, "
            << many_document().size() / 1024 << " KiB.\n";
        out.flush();
    }

private:
    std::map<std::string, Run> results;
};

void register_suite()
{
    using benchmark::RegisterBenchmark;
    const QByteArray *vector = &vector_document();
    const QByteArray *text = &text_document();
    // Three repetitions of the short ones, their median in the table: one
    // slow second on a busy machine does not decide a ratio.
    auto repeated = [](benchmark::internal::Benchmark *b, double seconds) {
        b->Unit(benchmark::kMillisecond)->MinTime(seconds)->Repetitions(3)->ReportAggregatesOnly(true);
    };
    repeated(RegisterBenchmark("render/bare/vector", render_bare, vector, 0), 1.0);
    repeated(RegisterBenchmark("render/full/vector", render_full, vector, 0), 1.0);
    repeated(RegisterBenchmark("render/again/vector", render_again, vector, 0), 1.0);
    repeated(RegisterBenchmark("render/bare/text", render_bare, text, 10), 0.5);
    repeated(RegisterBenchmark("render/full/text", render_full, text, 10), 0.5);
    repeated(RegisterBenchmark("render/again/text", render_again, text, 10), 0.5);
    repeated(RegisterBenchmark("drag/vector", drag_step), 1.0);
    repeated(RegisterBenchmark("find/text", find_whole_document), 2.0);
    RegisterBenchmark("save/level4", save_copy, 4, false)->Unit(benchmark::kMillisecond)->MinTime(3.0);
    RegisterBenchmark("save/level2", save_copy, 2, false)->Unit(benchmark::kMillisecond)->MinTime(3.0);
    RegisterBenchmark("save/mupdf_level4", save_copy, 4, true)->Unit(benchmark::kMillisecond)->Iterations(1);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_suite();
    SuiteTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
