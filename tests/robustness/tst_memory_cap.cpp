// MuPDF's memory is bounded: every allocation it makes is counted, a request
// past the cap is refused, and the refusal comes out as engine::Error with
// MuPDF's message while the engine goes on working.

#include "engine/allocator.h"
#include "engine/display_list.h"
#include "engine/engine.h"
#include "robustness/hostile_files.h"
#include "support/fixtures.h"

#include <QtTest>

#include <thread>
#include <vector>

using engine::Document;

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

// Lowers the cap for one test, so that a bomb is stopped after megabytes, not
// gigabytes; puts the default back afterwards.
struct LoweredCap
{
    explicit LoweredCap(std::uint64_t bytes) { engine::set_memory_cap(bytes); }
    ~LoweredCap() { engine::set_memory_cap(0); }
};

// `pages` pages of 40 lines of text each, "needle" on every third line.
QByteArray text_pages(int pages)
{
    QList<fixtures::Page> list;
    for (int p = 0; p < pages; ++p) {
        fixtures::Page page;
        for (int line = 0; line < 40; ++line)
            page.texts << fixtures::Text{36, 40.0 + line * 18, 10,
                                         QStringLiteral("line %1 of page %2 %3 with more words after it")
                                             .arg(line)
                                             .arg(p)
                                             .arg(line % 3 ? QStringLiteral("plain") : QStringLiteral("needle"))};
        list << page;
    }
    return fixtures::make_pdf(list);
}

QList<QList<QRectF>> search_all(const Document &document, const QString &needle)
{
    QList<QList<QRectF>> pages;
    document.search_pages(needle, [&](int, const QList<QRectF> &hits) { pages << hits; });
    return pages;
}

} // namespace

class TestMemoryCap : public QObject
{
    Q_OBJECT

private slots:
    void cap_for_machine_data();
    void cap_for_machine();
    void mupdf_allocates_through_the_cap();
    void runaway_allocation_fails_inside_mupdf_data();
    void runaway_allocation_fails_inside_mupdf();
    void failed_edit_gives_back_its_memory_data();
    void failed_edit_gives_back_its_memory();
    void counters_stay_exact_under_threads();
    void memory_other_threads_freed_is_room_under_the_cap();
    void kept_page_texts_are_counted_and_go_with_the_document();
    void search_past_the_text_budget_finds_the_same();
    void stamping_a_flate_bomb_stays_bounded();
    void page_cut_short_by_memory_makes_the_search_partial();
};

void TestMemoryCap::cap_for_machine_data()
{
    QTest::addColumn<quint64>("physical");
    QTest::addColumn<quint64>("cap");
    QTest::newRow("unknown: the floor") << quint64(0) << quint64(GiB);
    QTest::newRow("2 GiB: the floor") << quint64(2 * GiB) << quint64(GiB);
    QTest::newRow("4 GiB: a quarter is the floor") << quint64(4 * GiB) << quint64(GiB);
    QTest::newRow("6 GiB: a quarter") << quint64(6 * GiB) << quint64(1536 * MiB);
    QTest::newRow("24 GiB: a quarter") << quint64(24 * GiB) << quint64(6 * GiB);
    QTest::newRow("32 GiB: a quarter is the ceiling") << quint64(32 * GiB) << quint64(8 * GiB);
    QTest::newRow("1 TiB: the ceiling") << quint64(1024 * GiB) << quint64(8 * GiB);
}

void TestMemoryCap::cap_for_machine()
{
    QFETCH(quint64, physical);
    QFETCH(quint64, cap);
    QCOMPARE(quint64(engine::memory_cap_for(physical)), cap);
}

void TestMemoryCap::mupdf_allocates_through_the_cap()
{
    // Before any test lowers it, the cap in force is this machine's.
    QCOMPARE(engine::memory_cap(), engine::memory_cap_for(engine::physical_memory()));
    {
        const auto document = Document::open_memory(fixtures::make_numbered_pdf(2));
        const QImage image = document->load_page(1)->render(1.0);
        QCOMPARE(image.size(), QSize(612, 792));
        QVERIFY(engine::memory_in_use() > 0);
    }
    // The last document took the context with it: every byte came back, so
    // the count of frees and reallocations matches that of the allocations.
    QCOMPARE(engine::memory_in_use(), std::uint64_t(0));
}

void TestMemoryCap::runaway_allocation_fails_inside_mupdf_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<bool>("render_fails");
    QTest::addColumn<bool>("search_fails");
    // One string operand of 4 GiB: the content parser has to hold it whole.
    QTest::newRow("content stream inflating to 4 GiB") << hostile::content_bomb(4 * GiB) << true << true;
    // MuPDF refuses an image over 2^16 pixels on a side by itself, and decodes
    // a large one in bands at the resolution it is drawn at.
    QTest::newRow("image claiming 10^9 rows") << hostile::image_bomb(1, 1000000000, MiB) << true << false;
    QTest::newRow("image claiming 65535 x 65535 RGB pixels")
        << hostile::image_bomb(65535, 65535, 16 * MiB) << false << false;
}

void TestMemoryCap::runaway_allocation_fails_inside_mupdf()
{
    QFETCH(QByteArray, pdf);
    QFETCH(bool, render_fails);
    QFETCH(bool, search_fails);
    const std::uint64_t cap = 48 * MiB;
    LoweredCap lowered(cap);
    const std::uint64_t refusals = engine::memory_refusals();
    engine::reset_memory_peak();
    {
        const auto document = Document::open_memory(pdf);
        QCOMPARE(document->page_count(), 1);
        const auto page = document->load_page(0);

        QString render_error;
        try {
            const QImage image = page->render(0.5);
            QCOMPARE(image.size(), QSize(306, 396));
        } catch (const engine::Error &error) {
            render_error = error.message();
        }
        QString search_error;
        try {
            (void)page->search(QStringLiteral("Hostile"));
        } catch (const engine::Error &error) {
            search_error = error.message();
        }
        QCOMPARE(!render_error.isEmpty(), render_fails);
        QCOMPARE(!search_error.isEmpty(), search_fails);
        if (search_fails) {
            // MuPDF's own out-of-memory message, after the allocator said no.
            QVERIFY2(search_error.contains(QLatin1String("failed")), qPrintable(search_error));
            QVERIFY(engine::memory_refusals() > refusals);
        }
        QVERIFY(engine::memory_peak() <= cap);

        // The same context goes on: a good document renders while the
        // hostile one is still open.
        const auto good = Document::open_memory(fixtures::make_numbered_pdf(1));
        QCOMPARE(good->load_page(0)->render(0.5).size(), QSize(306, 396));
        QCOMPARE(good->load_page(0)->search(QStringLiteral("Page 1")).size(), 1);
    }
    QCOMPARE(engine::memory_in_use(), std::uint64_t(0));
}

void TestMemoryCap::failed_edit_gives_back_its_memory_data()
{
    QTest::addColumn<bool>("image");
    QTest::newRow("stamp") << false;
    QTest::newRow("signature") << true;
}

// An edit that fails after it has loaded its page (here: the page's bounds
// cannot be found) must drop the page again; otherwise the page keeps its
// document, and the whole document outlives its owner.
void TestMemoryCap::failed_edit_gives_back_its_memory()
{
    QFETCH(bool, image);
    {
        const auto document = Document::open_memory(hostile::parent_cycle());
        QCOMPARE(document->page_count(), 1);
        QImage signature(8, 4, QImage::Format_ARGB32);
        signature.fill(Qt::black);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        signature.save(&buffer, "PNG");
        QVERIFY_THROWS_EXCEPTION(engine::Error, image
                                                    ? document->insert_image(0, QRectF(10, 10, 80, 40), png)
                                                    : document->insert_text(0, QPointF(72, 72), QStringLiteral("x"), 12));
    }
    QCOMPARE(engine::memory_in_use(), std::uint64_t(0));
}

// Worker threads allocate and free at the same time as the calling thread:
// every byte is still counted once, so nothing is left once all is dropped.
void TestMemoryCap::counters_stay_exact_under_threads()
{
    {
        const auto document = Document::open_memory(text_pages(48));
        // Weighed as heavy, so that it is drawn in bands on every core.
        const auto list = engine::DisplayList::record(*document->load_page(0), 0);
        for (int round = 0; round < 4; ++round) {
            // 2448 x 3168 px: 50 bands shared among the cores.
            const QImage image = list->render_parallel(4.0);
            QCOMPARE(image.size(), QSize(2448, 3168));
        }
        QCOMPARE(search_all(*document, QStringLiteral("needle")).size(), 48);
        QVERIFY(engine::memory_in_use() > 0);
    }
    QCOMPARE(engine::memory_in_use(), std::uint64_t(0));
}

// Threads that have allocated and freed keep some of the freed bytes booked
// for their next requests; a request on another thread that fits under the
// cap beside the bytes actually held is granted at once all the same, and
// one that does not is still refused. Once the threads have ended, their bytes are
// all counted back.
void TestMemoryCap::memory_other_threads_freed_is_room_under_the_cap()
{
    const QByteArray pdf = text_pages(4);
    {
        // Opened before the threads start, so that they share its context.
        const auto document = Document::open_memory(fixtures::make_numbered_pdf(1));
        const auto page = document->load_page(0);
        // 612 x 792 RGB takes 1.4 MiB; twice the scale, 5.5 MiB.
        const auto renders_under_cap = [&] {
            LoweredCap lowered(engine::memory_in_use() + 3 * MiB);
            // Not one request refused (a refusal makes MuPDF evict what it
            // caches and try again, which would hide it).
            const std::uint64_t refusals = engine::memory_refusals();
            QCOMPARE(page->render(1.0).size(), QSize(612, 792));
            QCOMPARE(engine::memory_refusals(), refusals);
            QVERIFY_THROWS_EXCEPTION(engine::Error, page->render(2.0));
            QVERIFY(engine::memory_refusals() > refusals);
        };
        // Threads that have worked and wait, holding what they kept booked,
        // until the checks on this thread are done.
        struct Parked
        {
            QSemaphore ready;
            QSemaphore go;
            std::vector<std::thread> threads;
            void end()
            {
                go.release(int(threads.size()));
                for (std::thread &thread : threads)
                    thread.join();
                threads.clear();
            }
            ~Parked() { end(); }
        } parked;
        constexpr int thread_count = 12;
        for (int i = 0; i < thread_count; ++i) {
            parked.threads.emplace_back([&] {
                {
                    const engine::ThreadScope scope;
                    const auto opened = Document::open_memory(pdf);
                    (void)opened->load_page(0)->render(1.0);
                    (void)opened->load_page(1)->search(QStringLiteral("needle"));
                }
                parked.ready.release();
                parked.go.acquire();
            });
        }
        parked.ready.acquire(thread_count);
        renders_under_cap();
        if (QTest::currentTestFailed())
            return;
        parked.end();
        renders_under_cap();
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(engine::memory_in_use(), std::uint64_t(0));
}

void TestMemoryCap::kept_page_texts_are_counted_and_go_with_the_document()
{
    // Keeps the context (and what MuPDF caches in it) across the document.
    const auto keeper = Document::open_memory(fixtures::make_numbered_pdf(1));
    // 30 pages of 40 lines of about 45 characters: far more than this in
    // extracted text.
    const std::uint64_t texts = 30 * 40 * 45 * 8;
    auto document = Document::open_memory(text_pages(30));
    const std::uint64_t opened = engine::memory_in_use();
    search_all(*document, QStringLiteral("needle"));
    const std::uint64_t searched = engine::memory_in_use();
    QVERIFY2(searched > opened + texts, qPrintable(QString::number(searched - opened)));
    // The second search only matches in the kept texts.
    search_all(*document, QStringLiteral("needle"));
    QCOMPARE(engine::memory_in_use(), searched);
    document.reset();
    QVERIFY(engine::memory_in_use() + texts < searched);
}

// A budget too small for every page's text (120 pages of about 1800
// characters, each near a hundred bytes extracted): the pages past it are
// extracted again each time, with the same hits.
void TestMemoryCap::search_past_the_text_budget_finds_the_same()
{
    const QByteArray pdf = text_pages(120);
    QList<QList<QRectF>> expected;
    {
        const auto document = Document::open_memory(pdf);
        for (int i = 0; i < document->page_count(); ++i)
            expected << document->load_page(i)->search(QStringLiteral("needle"));
    }
    // An eighth of 48 MiB: room for a part of the sixty pages' texts.
    LoweredCap lowered(48 * MiB);
    const auto document = Document::open_memory(pdf);
    QCOMPARE(search_all(*document, QStringLiteral("needle")), expected);
    QCOMPARE(search_all(*document, QStringLiteral("needle")), expected);
}

// A page whose content runs out of memory after its first text fails the
// search of that page, never passing for a page searched whole, and the
// other pages are searched all the same. (Where MuPDF's interpreter ends such
// a page early instead, counting the error in its cookie, the page fails
// alike.)
void TestMemoryCap::page_cut_short_by_memory_makes_the_search_partial()
{
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
                            + hostile::font_resources + " >>";
    const QByteArray cut_short = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
                                 + hostile::font_resources + " >>";
    const QByteArray text = "BT /F1 24 Tf 72 700 Td (needle) Tj ET\n";
    const QByteArray pdf = hostile::assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        page,
        cut_short,
        page,
        hostile::stream_object("", text),
        // The text, then one string operand of 4 GiB.
        hostile::stream_object("/Filter [/FlateDecode /FlateDecode]",
                               hostile::zlib(hostile::inflating_run(text + "(A", 4 * GiB / 258))),
    });
    LoweredCap lowered(48 * MiB);
    const auto document = Document::open_memory(pdf);
    QCOMPARE(document->page_count(), 3);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::unique_ptr<engine::Search> search = document->start_search(QStringLiteral("needle"));
        QVERIFY(search->wait(120000));
        const engine::Search::Result &result = search->result();
        QVERIFY(!result.cancelled);
        QCOMPARE(result.failed_pages, 1);
        QCOMPARE(result.first_failed, 1);
        QVERIFY(!result.failure.isEmpty());
        QCOMPARE(int(result.pages.size()), 3);
        QVERIFY2(result.failure.contains(QStringLiteral("failed")), qPrintable(result.failure));
        QCOMPARE(result.pages[0].size(), 1);
        QCOMPARE(result.pages[2].size(), 1);
    }
    // The synchronous search stops at that page with its error.
    QList<QList<QRectF>> before;
    QVERIFY_THROWS_EXCEPTION(engine::Error, document->search_pages(QStringLiteral("needle"),
                                                                   [&](int, const QList<QRectF> &hits) { before << hits; }));
    QCOMPARE(before.size(), 1);
}

QTEST_GUILESS_MAIN(TestMemoryCap)
#include "tst_memory_cap.moc"

// A page whose content inflates to 1 GiB, stamped and saved under the
// machine's own cap: what the stamp and the check read of it is bounded, so
// MuPDF never holds the inflated content; the save goes through (the bomb is
// copied as it is) and its check passes.
void TestMemoryCap::stamping_a_flate_bomb_stays_bounded()
{
    const QByteArray bomb = hostile::content_bomb(GiB);
    const auto opened = Document::open_memory(bomb);
    const auto copy = Document::open_memory(opened->serialize());
    engine::reset_memory_peak();
    copy->insert_text(0, QPointF(72, 72), QStringLiteral("Approved"), 14);
    const QByteArray saved = copy->save_to_memory(Document::SaveOptions{});
    engine::check_written(saved, *copy, engine::AsOpened::record(*opened));
    const std::uint64_t peak = engine::memory_peak();
    qInfo("MuPDF's peak while stamping, saving and checking: %llu MiB", static_cast<unsigned long long>(peak / MiB));
    // Without the bound, the stamp alone held the first 128 MiB of it.
    QVERIFY2(peak < 128 * MiB, qPrintable(QString::number(peak / MiB)));
    QCOMPARE(Document::open_memory(saved)->page_count(), 1);
}
