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
//   On plain text pages of the Erlang stdlib manual and of the R reference
//   manual also one repaint of the page on show: a page change there is
//   judged against the bare rasterization of the same two pages in turn and
//   that repaint together.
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
// - "Save PDF" on real documents, as the button runs it (the copy, three
//   stamps and a signature on the first page, the write, the check, the
//   replacement of the file, the reopening and the render of the saved file
//   with its repaint): the LuaTeX lwarp manual and the R reference manual
//   (object streams), the Erlang stdlib manual, the French visual FAQ (574
//   form widgets) and two one-page extracts, the vector-heavy ConTeXt nodes
//   cover and the poster-size page of the ConTeXt presentation styles. Beside
//   each: `mutool clean -gg -z` of the same document (mutool_ms, the median
//   of three runs after the measurement; x_mutool the ratio of the medians),
//   the bytes written and the bytes of qpdf --object-streams=generate of the
//   saved file (qpdf_bytes).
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
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLineEdit>
#include <QPageRanges>
#include <QPrinter>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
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
enum class Doc { text, vector, poster, links, many, erlang, refman, nodes, lwarp, visualfaq, weird, musings,
                 jpeg_poster, heavy };

bool from_corpus(Doc doc)
{
    return doc == Doc::erlang || doc == Doc::refman || doc == Doc::nodes || doc == Doc::lwarp
           || doc == Doc::visualfaq || doc == Doc::weird || doc == Doc::musings;
}

// A corpus file's path; empty when the corpus has not been fetched.
QString corpus_path(Doc doc)
{
    const char *name = doc == Doc::erlang   ? "erlang-stdlib-4.2.pdf"
                       : doc == Doc::refman ? "r-refman.pdf"
                       : doc == Doc::nodes  ? "ctx-nodes-p1.pdf"
                       : doc == Doc::lwarp  ? "lwarp.pdf"
                       : doc == Doc::visualfaq ? "visualFAQ-fr.pdf"
                       : doc == Doc::weird  ? "ctx-present-weird-p3.pdf"
                       : doc == Doc::musings ? "ctx-musings.pdf"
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
    case Doc::nodes:
    case Doc::lwarp:
    case Doc::visualfaq:
    case Doc::weird:
    case Doc::musings: {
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
    case Doc::jpeg_poster: {
        static const QByteArray pdf = suite::jpeg_poster_pdf();
        return pdf;
    }
    case Doc::heavy: {
        static const QByteArray pdf = suite::heavy_content_pdf();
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
    case Doc::jpeg_poster: return "jpeg-poster.pdf";
    case Doc::heavy: return "heavy.pdf";
    case Doc::erlang:
    case Doc::refman:
    case Doc::nodes:
    case Doc::lwarp:
    case Doc::visualfaq:
    case Doc::weird:
    case Doc::musings:
    case Doc::many: break;
    }
    return "many.pdf";
}

// The window opens documents from files, as the user does; each is written
// once into a directory that lives as long as the process.
QString path_of(Doc doc)
{
    if (from_corpus(doc))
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

// The bare single-threaded rasterization of a page of a document opened from
// its file (a corpus file, whose bytes the suite does not hold): of `pages`
// pages from `first` on, in turn, each loaded once beforehand. Two pages for
// the anchor of a page change, which turns between the same two.
void render_bare_file(benchmark::State &state, Doc doc, int first, double zoom, int pages)
{
    PeakMemory memory;
    memory.start();
    const QString path = path_of(doc);
    if (path.isEmpty()) {
        state.SkipWithError("the document is missing");
        return;
    }
    const auto document = engine::Document::open(path);
    std::vector<std::unique_ptr<engine::Page>> loaded;
    for (int i = 0; i < pages; ++i)
        loaded.push_back(document->load_page(first + i));
    Steps steps;
    size_t i = 0;
    for (auto _ : state) {
        steps.time(state, [&] {
            const QImage image = loaded[i++ % loaded.size()]->render(zoom);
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

// The page on show drawn afresh, as a change to it from another page would
// draw it (its page loaded, its display list recorded, rasterized and
// repainted): for documents of one page.
void render_fresh(benchmark::State &state, Doc doc, int first, double zoom)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, first, zoom);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    Steps steps;
    for (auto _ : state) {
        if (!step_with_repaint(state, steps, viewer, [&] {
                viewer.window.page_raster = PageRaster();
                viewer.window.render_page();
            }))
            break;
    }
    steps.report(state);
    memory.stop(state);
}

// Scrolling down a page shown larger than the window, a viewport at a time
// (back to the top at the bottom), each step with the tiles it brings into
// view and its repaint.
void scroll_step(benchmark::State &state, Doc doc, int first, double zoom)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, first, zoom);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    QScrollBar *bar = viewer.window.scroll->verticalScrollBar();
    Steps steps;
    for (auto _ : state) {
        const int to = bar->value() >= bar->maximum() ? 0 : std::min(bar->maximum(), bar->value() + bar->pageStep());
        if (!step_with_repaint(state, steps, viewer, [&] { bar->setValue(to); }))
            break;
    }
    steps.report(state);
    memory.stop(state);
}

// The page on show drawn again with nothing changed (`redraw`: a repaint is
// timed if the render causes one), or one repaint of the whole page view on
// the shown window: what putting a rendered page on the screen costs.
enum class Again { redraw, repaint };

void render_again(benchmark::State &state, Doc doc, int first, double zoom, Again again)
{
    PeakMemory memory;
    memory.start();
    Viewer viewer(doc, first, zoom);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    Steps steps;
    for (auto _ : state) {
        const bool stepped = again == Again::redraw
            ? step_with_repaint(state, steps, viewer, [&] { viewer.window.render_page(); }, false)
            : step_with_repaint(state, steps, viewer, [&] { viewer.window.page_view->update(); });
        if (!stepped)
            break;
    }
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

// The longest gap between two ticks of a 5 ms timer on the GUI thread while
// `action` runs, from its start to the first tick after it returned: how
// long the window stood still at most.
class TickGaps
{
public:
    template <typename Action>
    double longest_ms(Action &&action)
    {
        QElapsedTimer clock;
        double last = 0;
        double longest = 0;
        int ticks = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const double now = double(clock.nsecsElapsed()) * 1e-6;
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        timer.start(5);
        action();
        const int after = ticks;
        while (ticks == after)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return longest;
    }
};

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
        const int before = viewer.counter.paints;
        const double cpu_start = process_cpu_seconds();
        QElapsedTimer clock;
        clock.start();
        bool painted = false;
        const double longest = TickGaps().longest_ms([&] {
            w.find_text();
            painted = viewer.wait_for_paint(before);
        });
        const double end = double(clock.nsecsElapsed()) / 1e6;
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


// "Save PDF" or "Print PDF" (into a PDF file, at 150 dpi, pages `first` to
// `last` or all for 0) of a real document with three stamps and a
// signature, from accepting the dialog until the handler has returned and
// the window has painted; the longest stand-still of the GUI thread beside
// it (gap_max_ms).
void output_with_window(benchmark::State &state, Doc doc, bool print, int first, int last)
{
    Viewer viewer(doc, 0, 1.0);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.isEmpty() ? "the document did not open" : qPrintable(viewer.failure));
        return;
    }
    PDFLayoutTest &w = viewer.window;
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("out.pdf"));
    viewer.prompts->prepare_printer = [&](QPrinter *printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(target);
        printer->setResolution(150);
        if (first > 0) {
            printer->setPrintRange(QPrinter::PageRange);
            printer->setFromTo(first, last);
        }
    };
    PeakMemory memory;
    memory.start();
    Steps steps;
    double gap = 0;
    for (auto _ : state) {
        // The stamps again each time: a save writes them into the pages.
        const int shown = std::max(0, first - 1);
        w.text_items = {TextItem{shown, QStringLiteral("Approved"), 24, 100, 200},
                        TextItem{shown + 1, QStringLiteral("Checked 2026-12-21"), 18, 120, 400},
                        TextItem{shown + 2, QStringLiteral("Filed"), 30, 300, 600}};
        QImage ink(200, 60, QImage::Format_ARGB32);
        ink.fill(QColor(0, 0, 200));
        w.signatures = {SignatureItem{shown, ink, 90, 156, 200, 60}};
        TickGaps gaps;
        steps.time(state, [&] {
            gap = std::max(gap, gaps.longest_ms([&] {
                if (print) {
                    w.print_pdf();
                } else {
                    viewer.prompts->save_answers << target;
                    w.save_pdf();
                }
                viewer.settle();
            }));
        });
        if (!viewer.prompts->calls_of(QStringLiteral("warning")).isEmpty()) {
            state.SkipWithError(qPrintable(viewer.prompts->calls_of(QStringLiteral("warning")).last().text));
            return;
        }
    }
    steps.report(state);
    memory.stop(state);
    state.counters["gap_max_ms"] = gap;
    state.counters["bytes"] = double(QFileInfo(target).size());
}

// A save as the window makes it, on a real document of many form widgets: a
// copy of the open document, a stamp and a signature over widgets on `page`,
// the level-4 write and the check of what was written.
void save_stamped(benchmark::State &state, const char *file, int page, QPointF stamp, QRectF signature)
{
    const QByteArray folder = qgetenv("PDFSTAMP_CORPUS");
    const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(QLatin1String(file));
    if (folder.isEmpty() || !QFileInfo(path).isFile()) {
        state.SkipWithError("the corpus document is missing");
        return;
    }
    const std::unique_ptr<engine::Document> document = engine::Document::open(path);
    QImage ink(int(signature.width()), int(signature.height()), QImage::Format_ARGB32);
    ink.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ink.save(&buffer, "PNG");
    QByteArray out;
    PeakMemory memory;
    memory.start();
    Steps steps;
    for (auto _ : state) {
        steps.time(state, [&] {
            const std::unique_ptr<engine::Document> copy = engine::Document::open_memory(document->serialize());
            copy->insert_text(page, stamp, QStringLiteral("APPROVED"), 24);
            copy->insert_image(page, signature, png);
            out = copy->save_to_memory(engine::Document::SaveOptions{4, true});
            engine::check_written(out, *copy);
        });
    }
    steps.report(state);
    memory.stop(state);
    state.counters["bytes"] = double(out.size());
}

// The median wall time of three runs of `command` (-1 when it fails).
double median_run_ms(const QByteArray &command)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (std::system(command.constData()) != 0)
            return -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

QByteArray quoted(const QString &path)
{
    return "'" + QFile::encodeName(path) + "'";
}

void save_real(benchmark::State &state, Doc doc)
{
    const QString source = path_of(doc);
    if (source.isEmpty()) {
        state.SkipWithError("the document is not in the corpus (PDFSTAMP_CORPUS)");
        return;
    }
    QImage ink(230, 110, QImage::Format_ARGB32);
    ink.fill(Qt::transparent);
    {
        QPainter painter(&ink);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(17, 24, 39), 2.5));
        for (int i = 0; i < 10; ++i)
            painter.drawLine(QPointF(6 + 20 * i, 80 - 5 * i), QPointF(26 + 20 * i, 30 + 6 * i));
    }
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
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
        for (int i = 0; i < 3; ++i)
            w.text_items.append(TextItem{0, QStringLiteral("APPROVED %1").arg(i + 1), 18, 72, 120 + 30.0 * i});
        w.signatures.append(SignatureItem{0, ink, 300, 200, 115, 55});
        viewer.prompts->save_answers = {saved};
        if (!step_with_repaint(state, steps, viewer, [&] { w.save_pdf(); }))
            break;
        const QList<FakePrompts::Call> warnings = viewer.prompts->calls_of(QStringLiteral("warning"));
        if (!warnings.isEmpty() || w.current_filename != saved) {
            state.SkipWithError(warnings.isEmpty() ? "the saved file was not adopted"
                                                   : warnings.first().text.toStdString().c_str());
            break;
        }
    }
    steps.report(state);
    memory.stop(state);
    state.counters["bytes"] = double(QFileInfo(saved).size());
    const QString mutool_out = dir.filePath(QStringLiteral("mutool.pdf"));
    const double mutool = median_run_ms("mutool clean -gg -z " + quoted(source) + ' ' + quoted(mutool_out) + " 2>/dev/null");
    state.counters["mutool_ms"] = mutool;
    state.counters["mutool_bytes"] = double(QFileInfo(mutool_out).size());
    const auto median = state.counters.find("median_ms");
    if (mutool > 0 && median != state.counters.end())
        state.counters["x_mutool"] = double(median->second) / mutool;
    const QString qpdf_out = dir.filePath(QStringLiteral("qpdf.pdf"));
    const QByteArray qpdf = "qpdf --object-streams=generate " + quoted(saved) + ' ' + quoted(qpdf_out) + " 2>/dev/null";
    if (std::system(qpdf.constData()) == 0)
        state.counters["qpdf_bytes"] = double(QFileInfo(qpdf_out).size());
}

// The R reference manual with a signature: its bytes followed by an update
// that adds a signature field holding a signature dictionary to its catalog
// (what a save looks for in a signed document; the signature itself is not
// a real one), through qpdf. Made once; empty without the corpus, qpdf,
// or where the manual already has a form.
QString signed_refman_path()
{
    static QTemporaryDir dir;
    static QString made;
    if (!made.isEmpty())
        return made;
    const QString source = corpus_path(Doc::refman);
    if (source.isEmpty())
        return QString();
    const auto qpdf = [&](const QString &object) {
        QProcess process;
        process.start(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + object, source});
        process.waitForFinished(60000);
        return process.readAllStandardOutput().trimmed();
    };
    const QByteArray trailer = qpdf(QStringLiteral("trailer"));
    const QRegularExpressionMatch root = QRegularExpression(QStringLiteral("/Root (\\d+) 0 R")).match(QString::fromLatin1(trailer));
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("/Size (\\d+)")).match(QString::fromLatin1(trailer));
    if (!root.hasMatch() || !size.hasMatch())
        return QString();
    QByteArray catalog = qpdf(root.captured(1));
    if (!catalog.endsWith(">>") || catalog.contains("/AcroForm"))
        return QString();
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray pdf = file.readAll();
    const qsizetype last_xref = pdf.lastIndexOf("startxref");
    const QByteArray previous = pdf.mid(last_xref + 9, 24).trimmed().split('\n').value(0).trimmed();
    const QByteArray field = size.captured(1).toLatin1();
    const QByteArray catalog_number = root.captured(1).toLatin1();
    catalog.chop(2);
    catalog += " /AcroForm << /Fields [" + field + " 0 R] /SigFlags 3 >> >>";
    pdf += "\n";
    const qsizetype catalog_at = pdf.size();
    pdf += catalog_number + " 0 obj\n" + catalog + "\nendobj\n";
    const qsizetype field_at = pdf.size();
    pdf += field + " 0 obj\n<< /FT /Sig /T (Bench) /V << /Type /Sig /Filter /Adobe.PPKLite"
           " /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >> >>\nendobj\n";
    const qsizetype xref_at = pdf.size();
    pdf += "xref\n" + catalog_number + " 1\n" + QByteArray::number(catalog_at).rightJustified(10, '0')
           + " 00000 n \n" + field + " 1\n" + QByteArray::number(field_at).rightJustified(10, '0')
           + " 00000 n \ntrailer\n<< /Size " + QByteArray::number(field.toInt() + 1) + " /Root " + catalog_number
           + " 0 R /Prev " + previous + " >>\nstartxref\n" + QByteArray::number(xref_at) + "\n%%EOF\n";
    const QString appended = dir.filePath(QStringLiteral("r-refman-appended.pdf"));
    QFile out(appended);
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
        return QString();
    out.close();
    // Rewritten by qpdf into one revision of object streams, as the manual
    // itself is (MuPDF rebuilds the cross-reference of a table appended to a
    // stream, and such a file cannot be appended to).
    const QString path = dir.filePath(QStringLiteral("r-refman-signed.pdf"));
    QProcess process;
    process.start(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), appended, path});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QString();
    made = path;
    return made;
}

// "Save PDF" of the signed manual with one stamp on its first page, into a
// new file: the write, the check of what was written, the reopen and the
// repaint of the saved page.
void save_signed(benchmark::State &state)
{
    const QString source = signed_refman_path();
    if (source.isEmpty()) {
        state.SkipWithError("the signed R reference manual could not be made (corpus or qpdf missing)");
        return;
    }
    PeakMemory memory;
    memory.start();
    Viewer viewer(Doc::text, 0, 1.0);
    if (!viewer.failure.isEmpty()) {
        state.SkipWithError(viewer.failure.toStdString().c_str());
        return;
    }
    PDFLayoutTest &w = viewer.window;
    QTemporaryDir out;
    const QString saved = out.filePath(QStringLiteral("saved.pdf"));
    Steps steps;
    qint64 bytes = 0;
    for (auto _ : state) {
        viewer.prompts->open_answers << source;
        w.open_pdf();
        viewer.settle();
        if (w.current_filename != source) {
            state.SkipWithError("the signed manual did not open");
            return;
        }
        w.text_input->setText(QStringLiteral("Approved by the harbour master"));
        w.add_text();
        viewer.settle();
        viewer.prompts->save_answers << saved;
        // A failed save shows a warning and draws nothing.
        if (!step_with_repaint(state, steps, viewer, [&] { w.save_pdf(); }, false))
            return;
        const QList<FakePrompts::Call> warnings = viewer.prompts->calls_of(QStringLiteral("warning"));
        if (!warnings.isEmpty() || w.current_filename != saved || !w.text_items.isEmpty()) {
            state.SkipWithError(("the save failed: " + warnings.value(0).text.toStdString()).c_str());
            return;
        }
        bytes = QFileInfo(saved).size();
        QFile::remove(saved);
    }
    steps.report(state);
    memory.stop(state);
    state.counters["bytes"] = double(bytes);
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
    // At most `factor` times the bare rasterization `bare` and the repaint
    // `repaint` of the same run together: the page change's cost beyond
    // drawing the page and putting it on the screen, on the code measured.
    const auto bare_and_repaint = [](const char *bare, const char *repaint, double factor) -> Judge {
        return [bare, repaint, factor](const Figures &f, const Results &own, const Results &) {
            const auto b = own.find(bare);
            const auto r = own.find(repaint);
            if (b == own.end() || r == own.end() || !b->second.error.empty() || !r->second.error.empty())
                return Verdict::unknown;
            return judged(f.ms() <= factor * (b->second.ms() + r->second.ms()));
        };
    };
    const auto drag_goal = [](const Figures &f) { return f.ms() <= 8.0; };
    // A save no slower than `mutool clean -gg -z` of the same document and,
    // for a document with object streams, no more than 5 % larger than
    // qpdf's packing of the saved file.
    static const char *const save_goal = "<= 1 x mutool clean -gg -z";
    static const char *const save_goal_packed = "<= 1 x mutool clean -gg -z; <= 1.05 x qpdf's size";
    const auto save_judge = [](bool packed) -> Judge {
        return [packed](const Figures &f, const Results &, const Results &) {
            if (f.get("mutool_ms") <= 0 || (packed && f.get("qpdf_bytes") <= 0))
                return Verdict::unknown;
            return judged(f.ms() <= f.get("mutool_ms") && (!packed || f.get("bytes") <= 1.05 * f.get("qpdf_bytes")));
        };
    };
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
        {"render/bare/erlang", "bare rasterization, Erlang manual pp. 31/32 in turn (real text), 150 %"},
        {"render/repaint/erlang", "one repaint of the page view, Erlang manual p. 31 (real text), 150 %"},
        {"render/full/erlang", "page change + repaint, Erlang manual pp. 31/32 (real text), 150 %",
         "<= 1.2 x (bare + repaint)", bare_and_repaint("render/bare/erlang", "render/repaint/erlang", 1.2)},
        {"render/bare/refman", "bare rasterization, R reference pp. 646/647 in turn (real text), 150 %"},
        {"render/repaint/refman", "one repaint of the page view, R reference p. 646 (real text), 150 %"},
        {"render/full/refman", "page change + repaint, R reference pp. 646/647 (real text), 150 %",
         "<= 1.2 x (bare + repaint)", bare_and_repaint("render/bare/refman", "render/repaint/refman", 1.2)},
        {"render/bare/nodes", "bare rasterization, nodes manual cover (real vector), 150 %"},
        {"render/fresh/nodes", "page drawn afresh + repaint, nodes manual cover (real vector), 150 %"},
        {"render/fresh/nodes (2 cores)", "page drawn afresh + repaint, nodes cover, 150 %, on 2 cores",
         "<= 1.0 x bare", times("render/bare/nodes", 1.0, true)},
        {"render/bare/weird", "bare rasterization, poster-size vector page (real), 150 %"},
        {"render/fresh/weird", "page drawn afresh + repaint, poster-size vector page (real), 150 %"},
        {"render/fresh/weird (2 cores)", "page drawn afresh + repaint, poster-size vector page, on 2 cores",
         "<= 1.0 x bare", times("render/bare/weird", 1.0, true)},
        {"render/bare/musings", "bare rasterization, musings p. 33, a 3185 x 2111 photo (real), 150 %"},
        {"render/fresh/musings", "page drawn afresh + repaint, musings p. 33 (real photo), 150 %"},
        {"render/bare/heavy", "bare rasterization, 2.1 million operators, 150 %"},
        {"render/full/heavy", "page change + repaint, 2.1 million operators, 150 %"},
        {"scroll/jpeg_poster400", "scroll a viewport + repaint, JPEG A0 poster, 400 %",
         "p90 <= 50 ms, peak RSS <= 600 MB", [poster_goal](const Figures &f, const Results &, const Results &) {
             return judged(f.get("p90_ms") >= 0 && f.get("p90_ms") <= 50 && poster_goal(f));
         }},
        {"drag/jpeg_poster400", "drag step + repaint, JPEG A0 poster, 400 %", "<= 8 ms, peak RSS <= 600 MB",
         [drag_goal, poster_goal](const Figures &f, const Results &, const Results &) {
             return judged(drag_goal(f) && poster_goal(f));
         }},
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
        {"save/stamped_visualfaq", "save with a stamp and a signature over widgets, visualFAQ-fr p. 28"},
        {"save/stamped_visualtikz", "save with a stamp and a signature over widgets, VisualTikZ p. 1"},
        {"save/signed", "Save PDF + repaint, signed R reference (real), one stamp"},
        {"save/mupdf_level4", "save, MuPDF's own level 4, same copy", ">= 20 x ours, ours no larger",
         [](const Figures &f, const Results &own, const Results &) {
             const auto it = own.find("save/level4");
             if (it == own.end() || !it->second.error.empty())
                 return Verdict::unknown;
             return judged(f.ms() >= 20.0 * it->second.ms() && it->second.get("bytes") <= f.get("bytes"));
         }},
        {"save/lwarp", "Save PDF, lwarp manual (real, object streams), 1,370 pages", save_goal_packed, save_judge(true)},
        {"save/refman", "Save PDF, R reference (real, object streams), 2,415 pages", save_goal_packed, save_judge(true)},
        {"save/erlang", "Save PDF, Erlang manual (real), 612 pages", save_goal, save_judge(false)},
        {"save/visualfaq", "Save PDF, visual FAQ (real, object streams, 574 widgets)", save_goal_packed, save_judge(true)},
        {"save/nodes", "Save PDF, ConTeXt nodes cover (real, 1 vector page)", save_goal, save_judge(false)},
        {"save/weird", "Save PDF, ConTeXt poster page (real, 1 vector page)", save_goal, save_judge(false)},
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
    if (f.get("bytes") >= 0 && f.get("mutool_ms") >= 0) {
        text = number(f.get("bytes") / 1024.0, "%.0f") + " KiB written; mutool clean -gg -z "
               + number(f.get("mutool_ms"), "%.0f") + " ms (x " + number(f.get("x_mutool"), "%.2f") + "), "
               + number(f.get("mutool_bytes") / 1024.0, "%.0f") + " KiB; qpdf packs the saved file to "
               + number(f.get("qpdf_bytes") / 1024.0, "%.0f") + " KiB";
    } else if (f.get("bytes") >= 0) {
        text = number(f.get("bytes") / 1024.0, "%.0f") + " KiB, " + number(f.get("objects"), "%.0f") + " objects";
    }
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
    steps(RegisterBenchmark("render/again/vector", render_again, Doc::vector, 0, scale, Again::redraw), 40);
    steps(RegisterBenchmark("render/bare/text", render_bare, Doc::text, 10, scale), 40);
    steps(RegisterBenchmark("render/full/text", render_full, Doc::text, 10, scale), 40);
    steps(RegisterBenchmark("render/again/text", render_again, Doc::text, 10, scale, Again::redraw), 40);
    steps(RegisterBenchmark("render/bare/poster", render_bare, Doc::poster, 0, scale), 3);
    steps(RegisterBenchmark("render/full/poster", render_full, Doc::poster, 0, scale), 3);
    steps(RegisterBenchmark("render/full/poster400", render_full, Doc::poster, 0, poster_zoom), 2);
    steps(RegisterBenchmark("render/bare/erlang", render_bare_file, Doc::erlang, 30, scale, 2), 40);
    steps(RegisterBenchmark("render/repaint/erlang", render_again, Doc::erlang, 30, scale, Again::repaint), 40);
    steps(RegisterBenchmark("render/full/erlang", render_full, Doc::erlang, 30, scale), 40);
    steps(RegisterBenchmark("render/bare/refman", render_bare_file, Doc::refman, 645, scale, 2), 40);
    steps(RegisterBenchmark("render/repaint/refman", render_again, Doc::refman, 645, scale, Again::repaint), 40);
    steps(RegisterBenchmark("render/full/refman", render_full, Doc::refman, 645, scale), 40);
    steps(RegisterBenchmark("render/bare/nodes", render_bare_file, Doc::nodes, 0, scale, 1), 3);
    steps(RegisterBenchmark("render/fresh/nodes", render_fresh, Doc::nodes, 0, scale), 5);
    steps(RegisterBenchmark("render/bare/weird", render_bare_file, Doc::weird, 0, scale, 1), 2);
    steps(RegisterBenchmark("render/fresh/weird", render_fresh, Doc::weird, 0, scale), 3);
    steps(RegisterBenchmark("render/bare/musings", render_bare_file, Doc::musings, 32, scale, 1), 10);
    steps(RegisterBenchmark("render/fresh/musings", render_fresh, Doc::musings, 32, scale), 10);
    steps(RegisterBenchmark("render/bare/heavy", render_bare, Doc::heavy, 0, scale), 2);
    steps(RegisterBenchmark("render/full/heavy", render_full, Doc::heavy, 0, scale), 3);
    steps(RegisterBenchmark("scroll/jpeg_poster400", scroll_step, Doc::jpeg_poster, 0, poster_zoom), 30);
    steps(RegisterBenchmark("drag/jpeg_poster400", drag_step, Doc::jpeg_poster, 0, poster_zoom, 1), 8);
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
    steps(RegisterBenchmark("output/save/lwarp", output_with_window, Doc::lwarp, false, 0, 0), 2);
    steps(RegisterBenchmark("output/print/lwarp100", output_with_window, Doc::lwarp, true, 1, 100), 2);
    steps(RegisterBenchmark("output/print/erlang10", output_with_window, Doc::erlang, true, 101, 110), 3);
    steps(RegisterBenchmark("save/level4", save_copy, 4, false), 5);
    steps(RegisterBenchmark("save/level2", save_copy, 2, false), 5);
    steps(RegisterBenchmark("save/mupdf_level4", save_copy, 4, true), 1);
    // Over the buttons of visualFAQ-fr's page 28 (of 62 widgets), and over the
    // stacked hidden widgets of VisualTikZ's first page (of 50).
    steps(RegisterBenchmark("save/stamped_visualfaq", save_stamped, "visualFAQ-fr.pdf", 27, QPointF(96, 120),
                            QRectF(290, 215, 140, 40)),
          5);
    steps(RegisterBenchmark("save/stamped_visualtikz", save_stamped, "VisualTikZ.pdf", 0, QPointF(220, 400),
                            QRectF(220, 320, 150, 50)),
          5);
    steps(RegisterBenchmark("save/signed", save_signed), 3);
    steps(RegisterBenchmark("save/lwarp", save_real, Doc::lwarp), 5);
    steps(RegisterBenchmark("save/refman", save_real, Doc::refman), 3);
    steps(RegisterBenchmark("save/erlang", save_real, Doc::erlang), 5);
    steps(RegisterBenchmark("save/visualfaq", save_real, Doc::visualfaq), 5);
    steps(RegisterBenchmark("save/nodes", save_real, Doc::nodes), 5);
    steps(RegisterBenchmark("save/weird", save_real, Doc::weird), 5);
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
