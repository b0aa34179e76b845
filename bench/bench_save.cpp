// "Save PDF" on a 200-page document with 50 text stamps and 10 signatures,
// as the button runs it (copy, stamping, garbage collection level 4 and
// Deflate, the safe write beside the destination, reopening and the render),
// against `mutool clean -gggg -z` rewriting the same document without stamps.
// BM_save reports the ratio of its time to mutool's as the counter
// `x_mutool` (mutool's time in `mutool_ms`, the median of five runs).

#include "offscreen_main.h"
#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

// load_work steps through the pages by 37 and 19, which share no factor with 200, so the 50 stamps
// land on 50 different pages and the 10 signatures on 10. A count such as 185 (5 × 37) would pile
// all the stamps onto five pages.
constexpr int page_count = 200;
constexpr int stamp_count = 50;
constexpr int signature_count = 10;

QTemporaryDir &work_dir()
{
    // Made on the first call and removed with its files at process exit; the source and both
    // programs' outputs share it.
    static QTemporaryDir dir;
    return dir;
}

// Forty lines of text on each page, written to a file once.
const QString &source_path()
{
    static const QString path = [] {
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
        const QString file = work_dir().filePath(QStringLiteral("source.pdf"));
        fixtures::write_file(file, fixtures::make_pdf(pages));
        return file;
    }();
    return path;
}

// A signature as the pad crops it: about 230 × 110 pixels of strokes.
QImage signature_image(int seed)
{
    // Twice the 115 × 55 box that load_work places it in, so it is scaled by half without
    // distortion.
    QImage image(230, 110, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(17, 24, 39), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path(QPointF(6, 80));
    // The seed shifts the curve heights, so seeds 0 to 9 give ten different images and the merging
    // of duplicates cannot fold them into one. The x positions end at 6 + 11 × 18 = 204, inside
    // the 230 pixels.
    for (int i = 1; i < 12; ++i)
        path.cubicTo(QPointF(6 + i * 18 - 9, 20 + (i * 37 + seed * 11) % 70), QPointF(6 + i * 18 - 4, 90),
                     QPointF(6 + i * 18, 40 + (i * 23 + seed * 7) % 50));
    painter.drawPath(path);
    return image;
}

// Puts the window back to the unstamped source. A save leaves it on the reopened output, so
// without this the next iteration would stamp an already stamped file.
void load_work(PDFLayoutTest &window)
{
    window.document = engine::Document::open(source_path());
    window.current_filename = source_path();
    window.text_items = {};
    window.signatures = {};
    // For example, i = 3 goes to page index 111 at size 17, x = 60 + 3 × 90 = 330 and y = 100 + 3
    // × 50 = 250.
    for (int i = 0; i < stamp_count; ++i)
        window.text_items.append(TextItem{(i * 37) % page_count, QStringLiteral("Approved %1 – Grüße").arg(i),
                                          14 + i % 10, 60.0 + (i % 5) * 90, 100.0 + (i % 13) * 50});
    for (int i = 0; i < signature_count; ++i)
        window.signatures.append(
            SignatureItem{(i * 19) % page_count, signature_image(i), 300, 600, 115, 55});
}

double mutool_clean_ms()
{
    // The static keeps the result, a failure's -1 included, so the five runs happen once even if
    // the library calls BM_save repeatedly to settle its iteration count.
    static const double median = [] {
        const QString out = work_dir().filePath(QStringLiteral("mutool.pdf"));
        const QByteArray command = "mutool clean -gggg -z '" + source_path().toLocal8Bit() + "' '"
                                   + out.toLocal8Bit() + "' 2>/dev/null";
        QList<double> times;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            // The time includes starting the shell and the process. A missing mutool also gives a
            // nonzero status.
            if (std::system(command.constData()) != 0)
                return -1.0;
            times << timer.nsecsElapsed() / 1e6;
        }
        std::sort(times.begin(), times.end());
        return times[2];
    }();
    return median;
}

void BM_save(benchmark::State &state)
{
    PDFLayoutTest window;
    // The window owns the prompts; this pointer is valid only while the window lives.
    auto *fake = new FakePrompts;
    window.prompts.reset(fake);
    const QString out = work_dir().filePath(QStringLiteral("saved.pdf"));
    // Summed by hand because the library's own timing cannot be read inside the benchmark.
    double total_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load_work(window);
        fake->save_answers = {out};
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        window.save_pdf();
        total_ms += timer.nsecsElapsed() / 1e6;
    }
    // A failed save only shows a warning, so without this check its time would be reported as a
    // result.
    if (!fake->calls_of(QStringLiteral("warning")).isEmpty()) {
        state.SkipWithError(fake->calls_of(QStringLiteral("warning")).first().text.toStdString().c_str());
        return;
    }
    const double mutool = mutool_clean_ms();
    state.counters["mutool_ms"] = mutool;
    // For example, 3000 ms over 10 iterations against 200 ms gives 1.5; 0 means mutool failed.
    state.counters["x_mutool"] = mutool > 0 ? total_ms / double(state.iterations()) / mutool : 0;
    state.SetLabel(QStringLiteral("%1 KiB written").arg(QFileInfo(out).size() / 1024).toStdString());
}
BENCHMARK(BM_save)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_mutool_clean(benchmark::State &state)
{
    const QString out = work_dir().filePath(QStringLiteral("mutool.pdf"));
    const QByteArray command = "mutool clean -gggg -z '" + source_path().toLocal8Bit() + "' '" + out.toLocal8Bit()
                               + "' 2>/dev/null";
    for (auto _ : state) {
        if (std::system(command.constData()) != 0) {
            state.SkipWithError("mutool clean failed");
            // SkipWithError only marks the run as failed; leaving the loop is up to the caller.
            return;
        }
    }
    state.SetLabel(QStringLiteral("%1 KiB written").arg(QFileInfo(out).size() / 1024).toStdString());
}
BENCHMARK(BM_mutool_clean)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    return run_offscreen_benchmarks(argc, argv);
}
