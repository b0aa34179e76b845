// Soak run of the whole window: round after round it opens a generated
// document, renders every page in each view mode, searches, adds, resizes and
// drags a text stamp and a signature, saves over the file and has qpdf check
// it, all through the window's own controls. Run it in the sanitizer build
// (see README.md): at exit LeakSanitizer reports any leak. The program itself
// fails when a round goes wrong, when a saved file does not pass
// `qpdf --check`, or when the live heap or resident memory grows by more than
// its bound after the warm-up rounds.
//
//     soak [rounds=1000] [work directory]

#include "annotations/signature_canvas.h"
#include "app/pdf_reader.h"
#include "engine/allocator.h"
#include "engine/engine.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int warm_up_rounds = 100;
// After the warm-up, the live heap (the bytes of allocated blocks: what a
// leak or an ever-growing list shows in) may rise by this much, for Qt's own
// bounded caches (glyphs of new font sizes, the keys of its pixmap cache).
constexpr double heap_growth_bound_mib = 4;
// Resident memory is the coarser measure: under AddressSanitizer it holds the
// quarantine of freed blocks (256 MiB by default), whose recycling moves it up
// and down by tens of MiB.
constexpr double resident_growth_bound_mib = 64;

double resident_mib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

// Provided by the sanitizers' runtime: the bytes of live heap blocks, leaving
// out freed blocks held in quarantine.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// Bytes of the process's live heap blocks, the program's, Qt's and MuPDF's.
double heap_mib()
{
    if (__sanitizer_get_current_allocated_bytes)
        return double(__sanitizer_get_current_allocated_bytes()) / (1 << 20);
    return double(mallinfo2().uordblks) / (1 << 20);
}

double mib(std::uint64_t bytes)
{
    return double(bytes) / (1 << 20);
}

// Three kinds of generated document, taken in turn.
QByteArray generated_document(int round)
{
    QList<fixtures::Page> pages;
    switch (round % 3) {
    case 0:
        pages << fixtures::Page{};
        pages.last().texts << fixtures::Text{72, 72, 24, QStringLiteral("Page one of a letter")};
        break;
    case 1:
        for (int i = 0; i < 3; ++i) {
            fixtures::Page page;
            page.width = 420;
            page.height = 595;
            page.texts << fixtures::Text{40, 60, 18, QStringLiteral("Page %1 of three").arg(i + 1)}
                       << fixtures::Text{40, 120, 10, QStringLiteral("the quick brown fox jumps over the lazy dog")};
            pages << page;
        }
        break;
    default:
        for (int rotate : {0, 90}) {
            fixtures::Page page;
            page.media_box = QRectF(50, 50, 500, 700);
            page.rotate = rotate;
            page.texts << fixtures::Text{60, 80, 20, QStringLiteral("Page with an offset box")};
            page.raw_content = "0.9 0.2 0.2 rg 100 100 200 150 re f";
            pages << page;
        }
    }
    return fixtures::make_pdf(pages);
}

struct Soak
{
    PDFLayoutTest window;
    FakePrompts *fake = new FakePrompts;
    QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));

    Soak()
    {
        window.prompts.reset(fake);
        window.show();
    }

    [[noreturn]] void fail(int round, const char *what)
    {
        std::fprintf(stderr, "round %d: %s\n", round, what);
        for (const FakePrompts::Call &call : fake->calls_of(QStringLiteral("warning")))
            std::fprintf(stderr, "  warning: %s: %s\n", qPrintable(call.caption), qPrintable(call.text));
        std::exit(1);
    }

    void settle() { QCoreApplication::processEvents(); }

    bool rendered() const { return !window.page_view->pixmap().isNull() && window.render_scale > 0; }

    // A stroke on the pad through the window, as the window system delivers it.
    void stroke(QPoint from, QPoint to)
    {
        QWindow *handle = window.windowHandle();
        SignatureCanvas *pad = window.signature_canvas;
        QTest::mousePress(handle, Qt::LeftButton, {}, pad->mapTo(&window, from));
        QTest::mouseMove(handle, pad->mapTo(&window, (from + to) / 2));
        QTest::mouseMove(handle, pad->mapTo(&window, to));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, pad->mapTo(&window, to));
    }

    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(window.page_view, Qt::LeftButton, {}, from);
        QTest::mouseMove(window.page_view, (from + to) / 2);
        QTest::mouseMove(window.page_view, to);
        QTest::mouseRelease(window.page_view, Qt::LeftButton, {}, to);
    }

    QPoint on_view(double x, double y) const
    {
        return QPoint(qRound(x * window.render_scale), qRound(y * window.render_scale));
    }

    void round(int round, const QString &path)
    {
        fake->calls.clear();  // the stand-in's record would grow with every round
        if (!fixtures::write_file(path, generated_document(round)))
            fail(round, "cannot write the document");

        fake->open_answers << path;
        window.open_button->click();
        settle();
        if (!window.document || window.current_filename != path || !rendered())
            fail(round, "the document did not open");
        const int pages = window.document->page_count();

        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                window.next_button->click();
            for (int mode : {1, 2, 0}) {
                window.view_selector->setCurrentIndex(mode);
                settle();
            }
            window.plus_button->click();
            window.minus_button->click();
            window.view_selector->setCurrentIndex(0);
            settle();
            if (window.page_number != page || !rendered())
                fail(round, "a page did not render");
        }
        for (int page = pages - 1; page > 0; --page)
            window.prev_button->click();

        window.find_input->setText(QStringLiteral("Page"));
        window.find_button->click();
        // A Find that outlasts the handler's wait ends on the event loop.
        while (window.search_run)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        window.find_next_button->click();
        settle();
        if (window.search_matches.size() != pages)
            fail(round, "the search did not find every page");

        window.text_input->setText(QStringLiteral("Soak round %1").arg(round));
        window.add_text_button->click();
        if (window.text_items.size() != 1)
            fail(round, "the stamp was not added");
        window.text_size->setValue(18 + round % 10);
        const TextItem stamp = window.text_items.first();
        const QPoint grip = on_view(stamp.x + 4, stamp.y - stamp.size / 3);
        drag(grip, grip + QPoint(-30, 40));
        settle();
        if (window.text_items.first().x == stamp.x)
            fail(round, "the stamp did not move");

        stroke(QPoint(30, 80), QPoint(120, 30));
        stroke(QPoint(120, 30), QPoint(200, 90));
        window.add_signature_button->click();
        window.signature_canvas->clear();
        if (window.signatures.size() != 1)
            fail(round, "the signature was not placed");
        window.signature_size->setValue(60 + round % 40);
        const SignatureItem signature = window.signatures.first();
        const QPoint middle = on_view(signature.x + signature.width / 2, signature.y + signature.height / 2);
        drag(middle, middle + QPoint(25, -35));
        settle();
        if (window.signatures.first().x == signature.x)
            fail(round, "the signature did not move");

        const qsizetype warnings = fake->calls_of(QStringLiteral("warning")).size();
        fake->save_answers << path;
        window.save_button->click();
        settle();
        if (fake->calls_of(QStringLiteral("warning")).size() != warnings)
            fail(round, "saving over the file failed");
        if (!window.document || !window.text_items.isEmpty() || !window.signatures.isEmpty())
            fail(round, "the saved file was not adopted");

        if (!qpdf.isEmpty()) {
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            check.start(qpdf, {QStringLiteral("--check"), path});
            check.waitForFinished(60000);
            if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
                std::fprintf(stderr, "%s", check.readAll().constData());
                fail(round, "qpdf --check found faults in the saved file");
            }
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir temporary;
    const QString directory = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    QDir().mkpath(directory);
    const QString path = QDir(directory).filePath(QStringLiteral("soak.pdf"));

    struct Sample
    {
        double resident = 0;
        double heap = 0;
    };
    Sample first, at_warm_up, highest_after;
    QElapsedTimer timer;
    timer.start();
    // Qt's style keeps pixmaps of the style-sheeted controls in its pixmap
    // cache, under keys that change with every repaint (the style sheet hands
    // each paint a freshly modified palette): the cache fills up to its limit
    // of 10 MiB before it recycles. With no room in it nothing is kept, and
    // that bounded growth stays out of the measure.
    QPixmapCache::setCacheLimit(0);
    {
        Soak soak;
        if (!QTest::qWaitForWindowExposed(&soak.window))
            return 1;
        std::printf("round  resident MiB  heap in use MiB  MuPDF in use MiB  MuPDF peak MiB  seconds\n");
        for (int r = 0; r < rounds; ++r) {
            soak.round(r, path);
            const Sample now{resident_mib(), heap_mib()};
            if (r == 0)
                first = now;
            if (r + 1 == std::min(warm_up_rounds, rounds))
                at_warm_up = now;
            if (r + 1 > warm_up_rounds) {
                highest_after.resident = std::max(highest_after.resident, now.resident);
                highest_after.heap = std::max(highest_after.heap, now.heap);
            }
            if ((r + 1) % 50 == 0 || r == 0 || r + 1 == rounds) {
                std::printf("%5d  %12.1f  %15.2f  %16.2f  %14.2f  %7.1f\n", r + 1, now.resident, now.heap,
                            mib(engine::memory_in_use()), mib(engine::memory_peak()), timer.elapsed() / 1000.0);
                std::fflush(stdout);
            }
        }
    }
    std::printf("%d rounds in %.0f s\n", rounds, timer.elapsed() / 1000.0);
    std::printf("resident: %.1f MiB after round 1, %.1f MiB after round %d, highest after it %.1f MiB\n",
                first.resident, at_warm_up.resident, std::min(warm_up_rounds, rounds), highest_after.resident);
    std::printf("heap in use: %.2f MiB after round 1, %.2f MiB after round %d, highest after it %.2f MiB\n",
                first.heap, at_warm_up.heap, std::min(warm_up_rounds, rounds), highest_after.heap);
    if (rounds <= warm_up_rounds) {
        std::printf("PASS (too few rounds to measure growth); every saved file passed qpdf --check\n");
        return 0;
    }
    const double heap_growth = highest_after.heap - at_warm_up.heap;
    const double resident_growth = highest_after.resident - at_warm_up.resident;
    const bool ok = heap_growth <= heap_growth_bound_mib && resident_growth <= resident_growth_bound_mib;
    std::printf("%s: after the warm-up the heap grew by %.2f MiB (bound %.0f), resident memory by %.1f MiB "
                "(bound %.0f); every saved file passed qpdf --check\n",
                ok ? "PASS" : "FAIL", heap_growth, heap_growth_bound_mib, resident_growth, resident_growth_bound_mib);
    if (!ok)
        return 1;
    return 0;
}
