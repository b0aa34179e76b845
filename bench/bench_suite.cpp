// The performance suite: where a user waits, measured on a shown window and
// printed as one table at the end.
//
// Every interaction is timed the way the user feels it: from the action (a
// mouse event delivered through the window, as the windowing system delivers
// it, or the handler a control calls) until the page view has painted what
// the action changed. After the action the event loop runs until a paint
// event of the page view (or of a widget inside it) has been delivered, and
// then for as long as each further pass of the loop paints it again; those
// repaints are inside the timed region. What is still queued after that and
// paints nothing runs outside it. The figure of each measurement is the
// median of its steps, with the 90th percentile and the slowest step beside
// it.
//
// - Rendering at 150 %: the engine's bare rasterization (Page::render of a
//   loaded page, on the calling thread), a page change as "Next"/"Previous"
//   make it (change_page, alternating between two equal pages, so that nothing
//   rendered before can be reused) with its repaint, and render_page again for
//   the page on show at the same scale (with the repaint it causes, if it
//   causes one: nothing on the page has changed). On the vector-heavy page,
//   on a page of the text document and on the A0 poster (150 % and 400 %).
// - A drag step: the pointer moving a pressed stamp, with the repaint, on a
//   text page, the index page full of links, the vector-heavy page and the
//   poster at 150 % and 400 %, and on real pages: a page of the Erlang stdlib
//   manual, of the R reference manual and the vector-heavy cover of the
//   ConTeXt nodes manual (skipped unless PDFSTAMP_CORPUS names the folder
//   ../shared/corpus/fetch.sh filled). On the text pages and the cover also
//   with nineteen more stamps spread over the page, clear of the dragged
//   one's path.
// - Find over the 1,321-page document: the first Find on a freshly opened
//   document, and a second Find of another word on a document already
//   searched once. Both include the render and repaint of the hit's page.
// - Saving the many-objects document: the engine's level-4 save (hashed
//   merging of duplicates, then a level-2 write), a level-2 save of the same
//   copy, and MuPDF's own level 4 of the same copy (pairwise comparison; it
//   runs once and takes about a minute).
//
// Beside each figure:
// - Peak resident memory: the process's VmHWM at the end of the measurement,
//   after resetting it (through /proc/self/clear_refs) to the resident set at
//   the start of the measurement, before its window and document were made.
//   It is an absolute figure: it includes Qt, the generated document's bytes
//   and whatever the process held before; run one measurement per process
//   (scripts/bench_compare.sh does) for a figure of that measurement alone.
//   Where the reset is refused it is the peak since the process started.
// - MuPDF's heap peak: the most the engine's allocator held at once during
//   the measurement, above what it held at its start (exact).
// - Cores used: the process's CPU time over the wall time of the timed steps
//   (all threads), beside the cores the process may run on
//   (QThread::idealThreadCount).
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (for
// example xcb under Xvfb). Two more modes serve scripts/bench_compare.sh:
//   bench_suite --write-documents DIR   writes the generated documents
//   bench_suite --compare BEFORE AFTER  prints the before/after table from two
//                                       directories of JSON results

#include "app/pdf_reader.h"
#include "engine/allocator.h"
#include "engine/engine.h"
#include "suite_documents.h"
#include "support/fake_prompts.h"
// scripts/bench_compare.sh builds this file against earlier commits too,
// whose page view lived in app/.
#if __has_include("view/page_label.h")
#include "view/page_label.h"
#else
#include "app/page_label.h"
#endif

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double scale = 1.5;
constexpr double poster_zoom = 4.0;
constexpr int window_width = 1280;
constexpr int window_height = 900;

// --- Documents --------------------------------------------------------------------

// The generated documents, and real ones from the corpus that
// ../shared/corpus/fetch.sh downloads (into the folder PDFSTAMP_CORPUS names):
// the Erlang stdlib manual (612 pages of plain text from a producer that is
// not TeX), the R reference manual (2,415 pages in object streams) and the
// vector-heavy first page of the ConTeXt nodes manual.
enum class Doc { text, vector, poster, links, many, erlang, refman, nodes, lwarp };

// A corpus file's path; empty when the corpus has not been fetched.
QString corpus_path(Doc doc)
{
    const char *name = doc == Doc::erlang   ? "erlang-stdlib-4.2.pdf"
                       : doc == Doc::refman ? "r-refman.pdf"
                       : doc == Doc::lwarp  ? "lwarp.pdf"
                       : doc == Doc::nodes  ? "ctx-nodes-p1.pdf"
                                            : nullptr;
    const QByteArray folder = qgetenv("PDFSTAMP_CORPUS");
    if (!name || folder.isEmpty())
        return QString();
    const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(QLatin1String(name));
    return QFileInfo(path).isFile() ? path : QString();
}

const QByteArray &bytes_of(Doc doc)
{
    switch (doc) {
    case Doc::erlang:
    case Doc::refman:
    case Doc::lwarp:
    case Doc::nodes: {
        // Opened from their own files (path_of); no measurement reads their bytes.
        static const QByteArray none;
        return none;
    }
    case Doc::text: {
        static const QByteArray pdf = suite::text_heavy_pdf();
        return pdf;
    }
    case Doc::vector: {
        static const QByteArray pdf = suite::vector_heavy_pdf();
        return pdf;
    }
    case Doc::poster: {
        static const QByteArray pdf = suite::poster_pdf();
        return pdf;
    }
    case Doc::links: {
        static const QByteArray pdf = suite::links_pdf();
        return pdf;
    }
    case Doc::many:
        break;
    }
    static const QByteArray pdf = suite::many_objects_pdf();
    return pdf;
}

const char *file_name_of(Doc doc)
{
    switch (doc) {
    case Doc::text: return "text.pdf";
    case Doc::vector: return "vector.pdf";
    case Doc::poster: return "poster.pdf";
    case Doc::links: return "links.pdf";
    case Doc::erlang:
    case Doc::refman:
    case Doc::lwarp:
    case Doc::nodes:
    case Doc::many: break;
    }
    return "many.pdf";
}

// The window opens documents from files, as the user does; each is written
// once into a directory that lives as long as the process.
QString path_of(Doc doc)
{
    if (doc == Doc::erlang || doc == Doc::refman || doc == Doc::nodes || doc == Doc::lwarp)
        return corpus_path(doc);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(file_name_of(doc)));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes_of(doc)) != bytes_of(doc).size())
            return QString();
    }
    return path;
}

// --- Measures ---------------------------------------------------------------------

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
        reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        rss_start = status_kib("VmRSS:");
        engine::reset_memory_peak();
        heap_base = engine::memory_in_use();
    }

    void stop(benchmark::State &state) const
    {
        state.counters["heap_peak"] = double(engine::memory_peak() - heap_base);
        const qint64 hwm = status_kib("VmHWM:");
        state.counters["rss_peak"] = hwm >= 0 ? double(hwm) * 1024 : -1;
        state.counters["rss_start"] = rss_start >= 0 ? double(rss_start) * 1024 : -1;
        state.counters["rss_reset"] = reset ? 1 : 0;
    }

private:
    std::uint64_t heap_base = 0;
    qint64 rss_start = -1;
    bool reset = false;
};

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The wall time of every timed step, and the process's CPU time over them.
class Steps
{
public:
    template <typename Work>
    void time(benchmark::State &state, Work &&work)
    {
        using clock = std::chrono::steady_clock;
        const double cpu_start = process_cpu_seconds();
        const auto start = clock::now();
        work();
        const double wall = std::chrono::duration<double>(clock::now() - start).count();
        cpu += process_cpu_seconds() - cpu_start;
        total += wall;
        times.push_back(wall * 1e3);
        state.SetIterationTime(wall);
    }

    void report(benchmark::State &state) const
    {
        if (times.empty())
            return;
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&sorted](double q) {
            return sorted[std::min(sorted.size() - 1, size_t(std::ceil(q * double(sorted.size()))) - 1)];
        };
        const size_t n = sorted.size();
        state.counters["median_ms"] = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        state.counters["p90_ms"] = at(0.9);
        state.counters["max_ms"] = sorted.back();
        state.counters["steps"] = double(n);
        state.counters["cores_used"] = total > 0 ? cpu / total : 0;
        state.counters["cores"] = QThread::idealThreadCount();
    }

private:
    std::vector<double> times;
    double cpu = 0;
    double total = 0;
};

// Counts the paint events the page view and the widgets inside it receive
// (installed on the application, so that it sees them wherever the page view
// draws its parts).
class PaintCounter : public QObject
{
public:
    QWidget *view = nullptr;
    int paints = 0;

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && view && receiver->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(receiver);
            if (widget == view || view->isAncestorOf(widget))
                ++paints;
        }
        return false;
    }
};

// --- A shown window with a document open ---------------------------------------

struct Viewer
{
    PaintCounter counter;   // outlives the window it watches
    PDFLayoutTest window;
    FakePrompts *prompts = new FakePrompts;
    QString failure;

    Viewer(Doc doc, int page, double zoom)
    {
        window.prompts.reset(prompts);
        window.resize(window_width, window_height);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            failure = QStringLiteral("the window was not exposed");
            return;
        }
        counter.view = window.page_view;
        qApp->installEventFilter(&counter);
        open(doc);
        if (!failure.isEmpty())
            return;
        {
            // Manual zoom at `zoom` straight away: through the selector's
            // signal it would render at 100 % first.
            const QSignalBlocker blocker(window.view_selector);
            window.view_selector->setCurrentIndex(2);
        }
        window.view_mode = ViewMode::manual;
        window.zoom = zoom;
        window.page_number = page;
        window.render_page();
        settle();
    }

    ~Viewer() { qApp->removeEventFilter(&counter); }

    // Opens the document through "Open PDF", as the user does.
    void open(Doc doc)
    {
        const QString path = path_of(doc);
        prompts->open_answers << path;
        window.open_pdf();
        settle();
        if (path.isEmpty() || !window.document || window.current_filename != path)
            failure = QStringLiteral("the document did not open");
    }

    // Runs the event loop until the page view has painted after `before`
    // paints, and then as long as each pass of it paints the page view again
    // (false when no paint came within a minute). Without `required` a
    // repaint is waited for only if the first pass brings one.
    bool wait_for_paint(int before, bool required = true)
    {
        QElapsedTimer waited;
        waited.start();
        if (!required)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        while (required && counter.paints <= before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (waited.elapsed() > 60000)
                return false;
        }
        for (int pass = 0; pass < 10; ++pass) {
            const int painted = counter.paints;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (counter.paints == painted)
                break;
        }
        return true;
    }

    // Runs what is still queued, repaints included, until a pass paints nothing.
    void settle()
    {
        for (int pass = 0; pass < 20; ++pass) {
            const int before = counter.paints;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (counter.paints == before)
                break;
        }
    }

    // A page-view position in the window's coordinates (where the windowing
    // system delivers the pointer).
    QPoint in_window(QPoint pos) const { return window.page_view->mapTo(&window, pos); }
};

// Times `action` and the repaint it causes as one step; false (and the
// measurement failed) when no repaint came. Without `required` the action
// may leave the view as it was and cause none.
template <typename Action>
bool step_with_repaint(benchmark::State &state, Steps &steps, Viewer &viewer, Action &&action, bool required = true)
{
    const int before = viewer.counter.paints;
    bool painted = false;
    steps.time(state, [&] {
        action();
        painted = viewer.wait_for_paint(before, required);
    });
    if (!painted) {
        state.SkipWithError("the page view did not repaint");
        return false;
    }
    viewer.settle();
    return true;
}

// --- Measurements -------------------------------------------------------------------

void render_bare(benchmark::State &state, Doc doc, int first, double zoom)
{
    PeakMemory memory;
    memory.start();
    const auto document = engine::Document::open_memory(bytes_of(doc));
    const std::unique_ptr<engine::Page> pages[2] = {document->load_page(first), document->load_page(first + 1)};
    Steps steps;
    int i = 0;
    for (auto _ : state) {
        steps.time(state, [&] {
            const QImage image = pages[i++ % 2]->render(zoom);
            benchmark::DoNotOptimize(image.constBits());
        });
    }
    steps.report(state);
    memory.stop(state);
}

// A page change: "Next" and "Previous" in turn between two equal pages.
void render_full(benchmark::State &state, Doc doc, int first, double zoom)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, first, zoom);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    Steps steps;
    int i = 0;
    for (auto _ : state) {
        const int delta = i++ % 2 ? -1 : 1;
        if (!step_with_repaint(state, steps, viewer, [&] { viewer.window.change_page(delta); }))
            break;
    }
    if (!state.error_occurred() && viewer.window.page_number != first + i % 2)
        state.SkipWithError("the page did not change");
    steps.report(state);
    memory.stop(state);
}

void render_again(benchmark::State &state, Doc doc, int first, double zoom)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, first, zoom);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    Steps steps;
    // Nothing has changed: a repaint is timed if the render causes one.
    for (auto _ : state)
        if (!step_with_repaint(state, steps, viewer, [&] { viewer.window.render_page(); }, false))
            break;
    steps.report(state);
    memory.stop(state);
}

// Pointer moves of a pressed stamp, each delivered through the window, with
// `stamps` stamps on the page: the dragged one, added last in the middle of
// the page, over the others.
void drag_step(benchmark::State &state, Doc doc, int page, double zoom, int stamps)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, page, zoom);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    PDFLayoutTest &w = viewer.window;
    // The others are added as the user adds them (each in the middle of the
    // page), then moved into two columns of five rows above the dragged one's
    // path and five below it.
    const QSizeF page_size = w.current_page_size();
    const double band = page_size.height() * 0.35;   // the height of the rows on each side
    for (int i = 0; i + 1 < stamps; ++i) {
        w.text_input->setText(QStringLiteral("Checked %1 by the harbour office").arg(i + 1));
        w.add_text();
        if (w.text_items.size() != i + 1) {
            state.SkipWithError("a stamp was not added");
            return;
        }
        const int row = (i / 2) % 10;
        TextItem &item = w.text_items.back();
        item.x = i % 2 ? page_size.width() / 2 + 20 : 40;
        item.y = (row < 5 ? 60 : page_size.height() - band + 40) + (row % 5) * (band - 60) / 5;
    }
    w.text_input->setText(QStringLiteral("Approved by the harbour master"));
    w.add_text();
    viewer.settle();
    if (w.text_items.size() != stamps) {
        state.SkipWithError("the stamp was not added");
        return;
    }
    const TextItem added = w.text_items.back();
    const QPoint grab(int((added.x + 10) * w.render_scale), int((added.y - 4) * w.render_scale));
    // The stamp on show, with room around it for the moves.
    w.scroll->ensureVisible(grab.x(), grab.y(), 300, 200);
    viewer.settle();
    QWindow *handle = w.windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, viewer.in_window(grab));
    viewer.settle();
    if (!w.dragging_text) {
        state.SkipWithError("the press did not grab the stamp");
        return;
    }
    Steps steps;
    int step = 0;
    QPoint last = grab;
    for (auto _ : state) {
        const int dx = (step++ % 40) - 20;
        last = grab + QPoint(dx * 3, dx);
        const QPoint at = viewer.in_window(last);
        if (!step_with_repaint(state, steps, viewer, [&] { QTest::mouseMove(handle, at); }))
            break;
    }
    // The stamp followed the pointer: its position is the pointer's, less the
    // grab offset.
    const TextItem &moved = w.text_items.back();
    const bool followed = std::abs(moved.x - (last.x() / w.render_scale - w.drag_offset.x())) <= 0.01
                          && std::abs(moved.y - (last.y() / w.render_scale - w.drag_offset.y())) <= 0.01;
    if (!state.error_occurred() && !followed)
        state.SkipWithError("the stamp did not follow the pointer");
    QTest::mouseRelease(handle, Qt::LeftButton, {}, viewer.in_window(last));
    viewer.settle();
    steps.report(state);
    memory.stop(state);
}

// Find of `word`, the first on a freshly opened document or, with `earlier`,
// after a Find of that word on the same document.
void find_whole_document(benchmark::State &state, const char *word, const char *earlier, int expected)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(Doc::text, 0, scale);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    PDFLayoutTest &w = viewer.window;
    Steps steps;
    for (auto _ : state) {
        viewer.open(Doc::text);
        if (earlier) {
            w.find_input->setText(QLatin1String(earlier));
            viewer.settle();
            // Until its hit is shown: a Find may end after its handler.
            const int before = viewer.counter.paints;
            w.find_text();
            viewer.wait_for_paint(before);
            viewer.settle();
        }
        w.find_input->setText(QLatin1String(word));
        viewer.settle();
        if (!step_with_repaint(state, steps, viewer, [&] { w.find_text(); }))
            break;
        if (w.search_matches.size() != qsizetype(expected)) {
            state.SkipWithError("Find did not find every occurrence");
            break;
        }
    }
    state.counters["matches"] = double(w.search_matches.size());
    steps.report(state);
    memory.stop(state);
}

// Find of `word` in a real document: the first on a freshly opened
// document or, with `earlier`, after a Find of that word on it. A step ends
// with the repaint of the first hit's page, once the search has ended.
void find_real(benchmark::State &state, Doc doc, const char *word, const char *earlier)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, 0, scale);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    PDFLayoutTest &w = viewer.window;
    Steps steps;
    for (auto _ : state) {
        viewer.open(doc);
        if (earlier) {
            w.find_input->setText(QLatin1String(earlier));
            viewer.settle();
            const int before = viewer.counter.paints;
            w.find_text();
            viewer.wait_for_paint(before);
            viewer.settle();
        }
        w.find_input->setText(QLatin1String(word));
        viewer.settle();
        if (!step_with_repaint(state, steps, viewer, [&] { w.find_text(); }))
            break;
        if (w.search_matches.isEmpty()) {
            state.SkipWithError("Find found nothing");
            break;
        }
    }
    state.counters["matches"] = double(w.search_matches.size());
    steps.report(state);
    memory.stop(state);
}

// The longest gap between two ticks of a 5 ms timer on the GUI thread while a
// Find of `word` runs on a freshly opened real document, from the click to
// the repaint of the first hit's page: how long the window stops answering.
void find_gap(benchmark::State &state, Doc doc, const char *word)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, 0, scale);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    PDFLayoutTest &w = viewer.window;
    std::vector<double> gaps;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        viewer.open(doc);
        w.find_input->setText(QLatin1String(word));
        viewer.settle();
        QElapsedTimer clock;
        double last = 0;
        double longest = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            longest = std::max(longest, now - last);
            last = now;
        });
        const int before = viewer.counter.paints;
        const double cpu_start = process_cpu_seconds();
        ticks.start();
        clock.start();
        w.find_text();
        const bool painted = viewer.wait_for_paint(before);
        const double end = double(clock.nsecsElapsed()) / 1e6;
        ticks.stop();
        longest = std::max(longest, end - last);
        cpu += process_cpu_seconds() - cpu_start;
        wall += end / 1e3;
        if (!painted) {
            state.SkipWithError("the page view did not repaint");
            break;
        }
        gaps.push_back(longest);
        state.SetIterationTime(longest / 1e3);
        viewer.settle();
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        state.counters["median_ms"] = gaps[gaps.size() / 2];
        state.counters["p90_ms"] = gaps[std::min(gaps.size() - 1, size_t(std::ceil(0.9 * double(gaps.size()))) - 1)];
        state.counters["max_ms"] = gaps.back();
        state.counters["steps"] = double(gaps.size());
        state.counters["cores_used"] = wall > 0 ? cpu / wall : 0;
        state.counters["cores"] = QThread::idealThreadCount();
    }
    state.counters["matches"] = double(w.search_matches.size());
    memory.stop(state);
}

// Opening a real document through "Open PDF" up to the repaint of its first
// page.
void open_first_page(benchmark::State &state, Doc doc)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(Doc::text, 0, scale);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    Steps steps;
    for (auto _ : state) {
        if (!step_with_repaint(state, steps, viewer, [&] { viewer.open(doc); }))
            break;
        if (!viewer.failure.isEmpty()) {
            state.SkipWithError(viewer.failure.toStdString().c_str());
            break;
        }
    }
    steps.report(state);
    memory.stop(state);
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
    const QByteArray &pdf = bytes_of(Doc::many);
    engine::Document::SaveOptions options;
    options.garbage = garbage;
    options.library_dedup = library_dedup;
    QByteArray out;
    PeakMemory memory;
    memory.start();
    Steps steps;
    for (auto _ : state) {
        out.clear();
        auto copy = engine::Document::open_memory(pdf);
        steps.time(state, [&] { out = copy->save_to_memory(options); });
        copy.reset();
    }
    steps.report(state);
    memory.stop(state);
    state.counters["bytes"] = double(out.size());
    state.counters["objects"] = kept_objects(out);
}

// --- Figures and goals ------------------------------------------------------------

struct Figures
{
    bool found = false;
    std::string error;
    std::map<std::string, double> counters;

    double get(const char *name) const
    {
        const auto it = counters.find(name);
        return it == counters.end() ? -1 : it->second;
    }
    double ms() const { return get("median_ms"); }
};

using Results = std::map<std::string, Figures>;

// A goal is met, missed, or cannot be judged (the figure it refers to was
// not measured in this run).
enum class Verdict { met, missed, unknown };

Verdict judged(bool met)
{
    return met ? Verdict::met : Verdict::missed;
}

struct Row
{
    const char *name;
    const char *what;
    const char *goal = nullptr;
    // The goal's verdict, given this row's figures, the other results of the
    // same run (`own`) and the results that hold the single-threaded bare
    // figures (`bare`: the code before, in a comparison).
    std::function<Verdict(const Figures &, const Results &own, const Results &bare)> judge = {};
};

const char *verdict_text(Verdict verdict)
{
    switch (verdict) {
    case Verdict::met: return ": met";
    case Verdict::missed: return ": MISSED";
    case Verdict::unknown: break;
    }
    return ": not judged (its reference was not measured)";
}

constexpr double poster_rss_limit = 600e6;

const std::vector<Row> &rows()
{
    using Judge = std::function<Verdict(const Figures &, const Results &, const Results &)>;
    const auto at_most = [](double ms) -> Judge {
        return [ms](const Figures &f, const Results &, const Results &) { return judged(f.ms() <= ms); };
    };
    // At most `factor` times the figure `name` of the results in `set`.
    const auto times = [](const char *name, double factor, bool of_bare) -> Judge {
        return [name, factor, of_bare](const Figures &f, const Results &own, const Results &bare) {
            const Results &set = of_bare ? bare : own;
            const auto it = set.find(name);
            if (it == set.end() || !it->second.error.empty())
                return Verdict::unknown;
            return judged(f.ms() <= factor * it->second.ms());
        };
    };
    const auto drag_goal = [](const Figures &f) { return f.ms() <= 8.0; };
    const auto poster_goal = [](const Figures &f) {
        return f.get("rss_peak") >= 0 && f.get("rss_peak") <= poster_rss_limit;
    };
    const Judge drag = [drag_goal](const Figures &f, const Results &, const Results &) {
        return judged(drag_goal(f));
    };
    static const std::vector<Row> list = {
        {"render/bare/vector", "bare rasterization, vector-heavy page, 150 %"},
        {"render/full/vector", "page change + repaint, vector-heavy page, 150 %", "<= 0.5 x bare",
         times("render/bare/vector", 0.5, true)},
        // Only in a comparison, which runs it on two cores (taskset).
        {"render/full/vector (2 cores)", "page change + repaint, vector-heavy page, 150 %, on 2 cores",
         "<= 1.0 x bare", times("render/bare/vector", 1.0, true)},
        {"render/again/vector", "render_page again + repaint, vector-heavy page"},
        {"render/bare/text", "bare rasterization, text page, 150 %"},
        {"render/full/text", "page change + repaint, text page, 150 %", "<= 1.10 x bare",
         times("render/bare/text", 1.10, true)},
        {"render/again/text", "render_page again + repaint, text page"},
        {"render/bare/poster", "bare rasterization, A0 poster, 150 %"},
        {"render/full/poster", "page change + repaint, A0 poster, 150 %"},
        {"render/full/poster400", "page change + repaint, A0 poster, 400 %", "peak RSS <= 600 MB",
         [poster_goal](const Figures &f, const Results &, const Results &) { return judged(poster_goal(f)); }},
        {"drag/text", "drag step + repaint, text page, 150 %", "<= 3 ms", at_most(3.0)},
        {"drag/text20", "drag step + repaint, text page, 20 stamps, 150 %", "<= 1.2 x one stamp",
         times("drag/text", 1.2, false)},
        {"drag/erlang", "drag step + repaint, Erlang manual p. 101 (real), 150 %", "<= 3 ms", at_most(3.0)},
        {"drag/erlang20", "drag step + repaint, Erlang manual p. 101 (real), 20 stamps, 150 %",
         "<= 1.2 x one stamp", times("drag/erlang", 1.2, false)},
        {"drag/refman", "drag step + repaint, R reference p. 646 (real), 150 %", "<= 3 ms", at_most(3.0)},
        {"drag/refman20", "drag step + repaint, R reference p. 646 (real), 20 stamps, 150 %",
         "<= 1.2 x one stamp", times("drag/refman", 1.2, false)},
        {"drag/nodes", "drag step + repaint, nodes manual cover (real vector), 150 %", "<= 8 ms", drag},
        {"drag/nodes20", "drag step + repaint, nodes manual cover (real vector), 20 stamps, 150 %",
         "<= 1.2 x one stamp", times("drag/nodes", 1.2, false)},
        {"drag/links", "drag step + repaint, page of 600 links, 150 %", "<= 8 ms", drag},
        {"drag/vector", "drag step + repaint, vector-heavy page, 150 %", "<= 8 ms", drag},
        {"drag/poster", "drag step + repaint, A0 poster, 150 %", "<= 8 ms", drag},
        {"drag/poster400", "drag step + repaint, A0 poster, 400 %", "<= 8 ms, peak RSS <= 600 MB",
         [drag_goal, poster_goal](const Figures &f, const Results &, const Results &) {
             return judged(drag_goal(f) && poster_goal(f));
         }},
        {"find/first", "first Find, 1,321 pages", "<= 1000 ms", at_most(1000)},
        {"find/second", "second Find, another word, same document", "<= 200 ms", at_most(200)},
        {"find/first/lwarp", "first Find \"the\", lwarp manual, 1,370 pages (real)", "<= 1000 ms", at_most(1000)},
        {"find/second/lwarp", "second Find \"package\", lwarp manual (real)", "<= 200 ms", at_most(200)},
        {"find/first/refman", "first Find \"the\", R reference, 2,415 pages (real)", "<= 1000 ms", at_most(1000)},
        {"find/second/refman", "second Find \"function\", R reference (real)", "<= 200 ms", at_most(200)},
        // Only in a comparison, which runs them on one core (taskset).
        {"find/first/lwarp (1 core)", "first Find \"the\", lwarp manual, on 1 core"},
        {"find/first/refman (1 core)", "first Find \"the\", R reference, on 1 core"},
        {"find/gap/lwarp", "longest GUI timer gap during a first Find, lwarp manual (real)", "<= 100 ms",
         at_most(100)},
        {"find/gap/refman", "longest GUI timer gap during a first Find, R reference (real)", "<= 100 ms",
         at_most(100)},
        {"open/lwarp", "open + first page shown, lwarp manual (real)"},
        {"open/refman", "open + first page shown, R reference (real)"},
        {"save/level4", "save, level 4 (hashed merging)", "<= 2 x level 2", times("save/level2", 2.0, false)},
        {"save/level2", "save, level 2, same copy"},
        {"save/mupdf_level4", "save, MuPDF's own level 4, same copy", ">= 20 x ours, ours no larger",
         [](const Figures &f, const Results &own, const Results &) {
             const auto it = own.find("save/level4");
             if (it == own.end() || !it->second.error.empty())
                 return Verdict::unknown;
             return judged(f.ms() >= 20.0 * it->second.ms() && it->second.get("bytes") <= f.get("bytes"));
         }},
    };
    return list;
}

std::string number(double value, const char *format)
{
    if (value < 0)
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string mib(const Figures &f, const char *counter)
{
    const double value = f.get(counter);
    return value < 0 ? "n/a" : number(value / (1024.0 * 1024.0), "%.0f");
}

std::string cores(const Figures &f)
{
    if (f.get("cores_used") < 0)
        return "n/a";
    return number(f.get("cores_used"), "%.2f") + " of " + number(f.get("cores"), "%.0f");
}

std::string notes(const Figures &f)
{
    std::string text;
    if (f.get("matches") >= 0)
        text = std::to_string(int(f.get("matches"))) + " matches";
    if (f.get("bytes") >= 0)
        text = number(f.get("bytes") / 1024.0, "%.0f") + " KiB, " + number(f.get("objects"), "%.0f") + " objects";
    if (f.get("rss_reset") == 0)
        text += std::string(text.empty() ? "" : "; ") + "RSS peak since process start";
    return text;
}

// Names as Google Benchmark prints them carry the run's settings
// ("drag/text/iterations:200/manual_time"); rows use the first part.
std::string row_name(const std::string &name)
{
    const auto cut = name.find("/iterations:");
    const auto real = name.find("/manual_time");
    return name.substr(0, std::min(cut, real));
}

// Collects the runs and prints them as one table when all have run.
class SuiteTable : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context &context) override
    {
        PrintBasicContext(&GetErrorStream(), context);
        GetErrorStream() << "Cores the process may run on (QThread::idealThreadCount): "
                         << QThread::idealThreadCount() << "; platform " << qPrintable(qApp->platformName())
                         << std::endl;
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const std::string name = row_name(run.run_name.function_name);
            Figures &f = results[name];
            f.found = true;
            f.error = run.error_occurred ? run.error_message : std::string();
            for (const auto &[key, value] : run.counters)
                f.counters[key] = value.value;
            GetErrorStream() << "measured " << name << (f.error.empty() ? "" : " (failed: " + f.error + ")")
                             << std::endl;
        }
    }

    void Finalize() override
    {
        std::ostream &out = GetOutputStream();
        out << "\n| measurement | median ms | p90 ms | max ms | steps | cores used | peak RSS MiB "
               "| MuPDF heap peak MiB | goal | notes |\n|---|---:|---:|---:|---:|---:|---:|---:|---|---|\n";
        for (const Row &row : rows()) {
            const auto found = results.find(row.name);
            if (found == results.end())
                continue;
            const Figures &f = found->second;
            if (!f.error.empty()) {
                out << "| " << row.what << " | failed: " << f.error << " | | | | | | | | |\n";
                continue;
            }
            std::string goal = row.goal ? row.goal : "";
            if (row.judge)
                goal += verdict_text(row.judge(f, results, results));
            out << "| " << row.what << " | " << number(f.ms(), "%.2f") << " | " << number(f.get("p90_ms"), "%.2f")
                << " | " << number(f.get("max_ms"), "%.2f") << " | " << number(f.get("steps"), "%.0f") << " | "
                << cores(f) << " | " << mib(f, "rss_peak") << " | " << mib(f, "heap_peak") << " | " << goal
                << " | " << notes(f) << " |\n";
        }
        out << "\nDocuments: " << suite::text_pages << " text pages; a vector-heavy page; an A0 poster ("
            << suite::poster_width << " x " << suite::poster_height << " pt); an index page of "
            << suite::link_count << " links; " << suite::many_objects() << " objects (" << suite::many_pages
            << " pages) for the saves. Window " << window_width << " x " << window_height << ".\n";
        out.flush();
    }

private:
    Results results;
};

void register_suite()
{
    using benchmark::RegisterBenchmark;
    // Fixed step counts: the run time does not depend on how slow a step
    // is, and the slowest ones (a poster at 400 % before the page view only
    // draws what is visible) still finish in seconds.
    auto steps = [](benchmark::internal::Benchmark *b, int count) {
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(count);
    };
    steps(RegisterBenchmark("render/bare/vector", render_bare, Doc::vector, 0, scale), 5);
    steps(RegisterBenchmark("render/full/vector", render_full, Doc::vector, 0, scale), 5);
    steps(RegisterBenchmark("render/again/vector", render_again, Doc::vector, 0, scale), 40);
    steps(RegisterBenchmark("render/bare/text", render_bare, Doc::text, 10, scale), 40);
    steps(RegisterBenchmark("render/full/text", render_full, Doc::text, 10, scale), 40);
    steps(RegisterBenchmark("render/again/text", render_again, Doc::text, 10, scale), 40);
    steps(RegisterBenchmark("render/bare/poster", render_bare, Doc::poster, 0, scale), 3);
    steps(RegisterBenchmark("render/full/poster", render_full, Doc::poster, 0, scale), 3);
    steps(RegisterBenchmark("render/full/poster400", render_full, Doc::poster, 0, poster_zoom), 2);
    steps(RegisterBenchmark("drag/text", drag_step, Doc::text, 10, scale, 1), 200);
    steps(RegisterBenchmark("drag/text20", drag_step, Doc::text, 10, scale, 20), 200);
    steps(RegisterBenchmark("drag/erlang", drag_step, Doc::erlang, 100, scale, 1), 200);
    steps(RegisterBenchmark("drag/erlang20", drag_step, Doc::erlang, 100, scale, 20), 200);
    steps(RegisterBenchmark("drag/refman", drag_step, Doc::refman, 645, scale, 1), 200);
    steps(RegisterBenchmark("drag/refman20", drag_step, Doc::refman, 645, scale, 20), 200);
    steps(RegisterBenchmark("drag/nodes", drag_step, Doc::nodes, 0, scale, 1), 200);
    steps(RegisterBenchmark("drag/nodes20", drag_step, Doc::nodes, 0, scale, 20), 200);
    steps(RegisterBenchmark("drag/links", drag_step, Doc::links, 0, scale, 1), 200);
    steps(RegisterBenchmark("drag/vector", drag_step, Doc::vector, 0, scale, 1), 200);
    steps(RegisterBenchmark("drag/poster", drag_step, Doc::poster, 0, scale, 1), 20);
    steps(RegisterBenchmark("drag/poster400", drag_step, Doc::poster, 0, poster_zoom, 1), 8);
    steps(RegisterBenchmark("find/first", find_whole_document, suite::find_word, nullptr, suite::find_word_count()),
          3);
    steps(RegisterBenchmark("find/second", find_whole_document, suite::second_word, suite::find_word,
                            suite::second_word_count()),
          3);
    steps(RegisterBenchmark("find/first/lwarp", find_real, Doc::lwarp, "the", nullptr), 3);
    steps(RegisterBenchmark("find/second/lwarp", find_real, Doc::lwarp, "package", "the"), 3);
    steps(RegisterBenchmark("find/first/refman", find_real, Doc::refman, "the", nullptr), 3);
    steps(RegisterBenchmark("find/second/refman", find_real, Doc::refman, "function", "the"), 3);
    steps(RegisterBenchmark("find/gap/lwarp", find_gap, Doc::lwarp, "the"), 3);
    steps(RegisterBenchmark("find/gap/refman", find_gap, Doc::refman, "the"), 3);
    steps(RegisterBenchmark("open/lwarp", open_first_page, Doc::lwarp), 5);
    steps(RegisterBenchmark("open/refman", open_first_page, Doc::refman), 5);
    steps(RegisterBenchmark("save/level4", save_copy, 4, false), 5);
    steps(RegisterBenchmark("save/level2", save_copy, 2, false), 5);
    steps(RegisterBenchmark("save/mupdf_level4", save_copy, 4, true), 1);
}

// --- The documents for other programs ---------------------------------------------

int write_documents(const QString &directory)
{
    QDir().mkpath(directory);
    for (Doc doc : {Doc::text, Doc::vector, Doc::poster, Doc::links}) {
        QFile file(QDir(directory).filePath(QLatin1String(file_name_of(doc))));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes_of(doc)) != bytes_of(doc).size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}

// --- Before and after -------------------------------------------------------------

// Every benchmark result in the JSON files of `directory` (Google Benchmark's
// --benchmark_out format), keyed by row name. A run made with
// --suite_tag=TAG (for example on fewer cores) is keyed "name (TAG)".
Results read_results(const QString &directory)
{
    Results results;
    const QStringList files = QDir(directory).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(QDir(directory).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const QString tag = root.value(QStringLiteral("context")).toObject().value(QStringLiteral("suite_tag")).toString();
        for (const QJsonValue &value : root.value(QStringLiteral("benchmarks")).toArray()) {
            const QJsonObject run = value.toObject();
            std::string key = row_name(run.value(QStringLiteral("run_name")).toString().toStdString());
            if (!tag.isEmpty())
                key += " (" + tag.toStdString() + ")";
            Figures &f = results[key];
            f.found = true;
            if (run.value(QStringLiteral("error_occurred")).toBool())
                f.error = run.value(QStringLiteral("error_message")).toString().toStdString();
            for (auto it = run.begin(); it != run.end(); ++it)
                if (it.value().isDouble())
                    f.counters[it.key().toStdString()] = it.value().toDouble();
        }
    }
    return results;
}

int compare(const QString &before_dir, const QString &after_dir)
{
    const Results before = read_results(before_dir);
    const Results after = read_results(after_dir);
    std::printf("| measurement | before ms | after ms | after / before | p90 before | p90 after | cores used before "
                "| cores used after | peak RSS MiB before | peak RSS MiB after | goal (after) |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Row &row : rows()) {
        const auto b = before.find(row.name);
        const auto a = after.find(row.name);
        if (b == before.end() && a == after.end())
            continue;
        const Figures none;
        const Figures &fb = b == before.end() ? none : b->second;
        const Figures &fa = a == after.end() ? none : a->second;
        const auto ms = [](const Figures &f) {
            return !f.found ? std::string("not run") : !f.error.empty() ? "failed: " + f.error : number(f.ms(), "%.2f");
        };
        std::string ratio;
        if (fb.found && fa.found && fb.error.empty() && fa.error.empty() && fb.ms() > 0)
            ratio = number(fa.ms() / fb.ms(), "%.2f x");
        std::string goal;
        if (row.goal && fa.found && fa.error.empty()) {
            goal = row.goal;
            // The bare figures goals refer to are the single-threaded ones of
            // the code before.
            if (row.judge)
                goal += verdict_text(row.judge(fa, after, before));
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.what, ms(fb).c_str(),
                    ms(fa).c_str(), ratio.c_str(), number(fb.get("p90_ms"), "%.2f").c_str(),
                    number(fa.get("p90_ms"), "%.2f").c_str(), cores(fb).c_str(), cores(fa).c_str(),
                    mib(fb, "rss_peak").c_str(), mib(fa, "rss_peak").c_str(), goal.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-documents") == 0) {
        QCoreApplication app(argc, argv);
        return write_documents(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) {
        QCoreApplication app(argc, argv);
        return compare(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // --suite_tag=TAG names the conditions of this run in the JSON output.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--suite_tag=", 12) == 0)
            benchmark::AddCustomContext("suite_tag", argv[i] + 12);
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(count, args.data());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    register_suite();
    SuiteTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
