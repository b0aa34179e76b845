// The window under a system that refuses every new thread (from the start of
// the test on, a new thread's stack is to be larger than memory, so that each
// thread creation fails): Qt's
// pool still takes the tasks, whose threads never run, and every piece of
// work the program would share out among threads is done on the GUI thread
// instead: the page is drawn, tiles included, and Find finds every hit.
// Without that, the window waits for the tasks for ever, and the test's time
// limit fails it.

#include "view/view_test_helpers.h"

#include "engine/display_list.h"
#include "engine/engine.h"
#include "view/tile_cache.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>

#include <pthread.h>

#include <exception>
#include <thread>

using namespace view_test;

namespace {

// Every thread created from now on, the engine's pool threads and its
// watchdog among them, asks for a stack of 1 TiB, which no system maps.
bool refuse_new_threads()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const bool set = pthread_attr_setstacksize(&attr, size_t(1) << 40) == 0 && pthread_setattr_default_np(&attr) == 0;
    pthread_attr_destroy(&attr);
    return set;
}

bool threads_refused()
{
    try {
        std::thread probe([] {});
        probe.join();
        return false;
    } catch (const std::exception &) {
        return true;
    }
}

fixtures::Page text_page(double width, double height, int index)
{
    fixtures::Page page = blank_page(width, height);
    for (int line = 0; line < 3; ++line)
        page.texts << fixtures::Text{72, 100.0 + 40 * line, 14, QStringLiteral("needle %1 on page %2").arg(line).arg(index + 1)};
    return page;
}

} // namespace

class RefusedThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!refuse_new_threads() || !threads_refused())
            QSKIP("this system creates a thread even with a stack larger than its memory");
    }

    // The engine's parallel rendering: whole pages in cells, and tiles.
    void parallel_render_completes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("scale");
        QTest::newRow("letter page at 150 %") << 612.0 << 792.0 << 1.5;
        QTest::newRow("A0 poster at 100 %") << 2384.0 << 3370.0 << 1.0;
    }
    void parallel_render_completes()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, scale);
        const auto document = engine::Document::open_memory(fixtures::make_pdf({text_page(width, height, 0)}));
        const auto page = document->load_page(0);
        // Weighed as heavy, so that it is drawn in bands on the worker threads.
        const std::shared_ptr<const engine::DisplayList> list = engine::DisplayList::record(*page, 0);
        const QImage whole = list->render_parallel(scale);
        QCOMPARE(whole, page->render(scale));

        const QList<QRect> bands = list->bands(scale, whole.rect());
        const QList<QImage> tiles = list->render_bands(scale, bands);
        QCOMPARE(tiles.size(), bands.size());
        for (int i = 0; i < bands.size(); ++i)
            QCOMPARE(tiles[i], whole.copy(bands[i]).convertToFormat(QImage::Format_RGB32));
    }

    // The window's own work, on a window that is not shown (its painting is
    // Qt's: the drop shadow's blur and large image conversions wait on Qt's
    // own thread pool, which the program does not run).
    void window_renders_tiles_and_finds()
    {
        PDFLayoutTest window;
        FakePrompts *prompts = new FakePrompts;
        window.prompts.reset(prompts);
        window.resize(1280, 900);
        QTemporaryDir dir;
        QList<fixtures::Page> pages{text_page(2384, 3370, 0)};
        for (int i = 1; i < 30; ++i)
            pages << text_page(612, 792, i);
        const QString file = dir.filePath(QStringLiteral("pages.pdf"));
        QVERIFY(fixtures::write_file(file, fixtures::make_pdf(pages)));
        prompts->open_answers << file;
        window.open_pdf();
        QVERIFY(window.document);
        window.view_selector->setCurrentIndex(2);
        window.zoom = 4.0;
        window.render_page();
        QCOMPARE(window.render_scale, 4.0);
        QVERIFY(window.page_raster.tiles);

        window.find_input->setText(QStringLiteral("needle"));
        window.find_text();
        QCOMPARE(window.search_matches.size(), 90);
        QCOMPARE(window.search_matches.last().page_index, 29);
    }

    // A save, which runs on a thread of its own and compresses the object
    // streams it writes on the pool's threads: all of it is done on the
    // calling thread instead, and the stamped file is written and adopted.
    void window_saves()
    {
        PDFLayoutTest window;
        FakePrompts *prompts = new FakePrompts;
        window.prompts.reset(prompts);
        QTemporaryDir dir;
        QList<fixtures::Page> pages;
        for (int i = 0; i < 30; ++i)
            pages << text_page(612, 792, i);
        const QString file = dir.filePath(QStringLiteral("pages.pdf"));
        QVERIFY(fixtures::write_file(file, fixtures::make_pdf(pages)));
        prompts->open_answers << file;
        window.open_pdf();
        QVERIFY(window.document);
        window.text_input->setText(QStringLiteral("Stamped"));
        window.add_text();
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        prompts->save_answers << saved;
        window.save_pdf();
        QCOMPARE(prompts->calls_of(QStringLiteral("warning")).size(), 0);
        QCOMPARE(window.current_filename, saved);
        QVERIFY(window.text_items.isEmpty());
        QCOMPARE(window.document->page_count(), 30);
        QCOMPARE(window.document->load_page(0)->search(QStringLiteral("Stamped")).size(), 1);
    }
};

QTEST_MAIN(RefusedThreadsTest)
#include "tst_refused_threads.moc"
