// Large pages drawn from tiles: what the page view shows is the whole-page
// render pixel for pixel (no seams, overlays the same), only what is visible
// is rasterized, and the tiles kept stay within the cache's budget however
// much of the page has been seen.

#include "reference_page.h"
#include "view_test_helpers.h"

#include "engine/engine.h"
#include "engine/display_list.h"
#include "view/page_scene.h"
#include "view/tile_cache.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegion>
#include <QScreen>

using namespace view_test;

namespace {

// An A0 poster: a grid of thin lines, diagonals crossing every tile border,
// filled boxes and text spread over the page.
QByteArray poster()
{
    fixtures::Page page;
    page.width = 2384;
    page.height = 3370;
    QByteArray content = "0 0 0 RG 0.4 w\n";
    for (int x = 0; x <= 2384; x += 97)
        content += QByteArray::number(x) + " 0 m " + QByteArray::number(x) + " 3370 l S\n";
    for (int y = 0; y <= 3370; y += 89)
        content += "0 " + QByteArray::number(y) + " m 2384 " + QByteArray::number(y) + " l S\n";
    content += "1.5 w 0 0 m 2384 3370 l S 2384 0 m 0 3370 l S\n";
    for (int i = 0; i < 12; ++i)
        content += QByteArray::number(0.08 * i) + " 0.4 " + QByteArray::number(1 - 0.08 * i) + " rg "
                   + QByteArray::number(100 + 180 * i) + " " + QByteArray::number(200 + 250 * i)
                   + " 133.3 71.7 re f\n";
    page.raw_content = content;
    for (int i = 0; i < 20; ++i)
        page.texts << fixtures::Text{60.0 + 100 * i, 150.0 + 160 * i, 10.0 + i, QStringLiteral("target poster text")};
    return fixtures::make_pdf({page});
}

qint64 peak_resident_bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

bool show_at(Harness &h, double zoom)
{
    if (!h.open(h.write(QStringLiteral("poster.pdf"), poster())))
        return false;
    h.window.view_selector->setCurrentIndex(2);
    h.window.zoom = zoom;
    h.window.render_page();
    settle();
    return h.window.render_scale == zoom;
}

} // namespace

class TestTiles : public QObject
{
    Q_OBJECT

private slots:
    // First, so that the process's peak is this test's own.
    void poster_at_400_percent_stays_within_memory();
    void whole_view_equals_whole_page_render_data();
    void whole_view_equals_whole_page_render();
    void scrolled_screen_equals_whole_page_render();
    void a_viewport_draws_only_the_tiles_it_meets_data();
    void a_viewport_draws_only_the_tiles_it_meets();
    void ordinary_pages_stay_whole();
    void tiles_are_kept_in_the_painted_format();
};

void TestTiles::poster_at_400_percent_stays_within_memory()
{
    Harness h;
    QVERIFY(show_at(h, 4.0));
    QVERIFY(h.window.page_raster.tiles);
    QVERIFY(h.window.page_raster.image.isNull());
    QCOMPARE(h.window.page_view->size(), QSize(9536, 13480));
    TileCache &tiles = *h.window.page_raster.tiles;
    // Ready when render_page returns: drawing the visible part renders nothing new.
    const int first = tiles.rendered();
    QVERIFY(first > 0);
    h.window.page_view->grab(h.window.page_view->visibleRegion().boundingRect());
    QCOMPARE(tiles.rendered(), first);

    // Scroll over the whole page, row by row of the viewport.
    QScrollBar *across = h.window.scroll->horizontalScrollBar();
    QScrollBar *down = h.window.scroll->verticalScrollBar();
    for (int y = down->minimum(); y <= down->maximum(); y += down->pageStep()) {
        down->setValue(y);
        for (int x = across->minimum(); x <= across->maximum(); x += across->pageStep() * 2) {
            across->setValue(x);
            settle();
        }
    }
    const qint64 page_bytes = qint64(9536) * 13480 * 3;
    QVERIFY2(tiles.bytes() <= TileCache::budget, qPrintable(QString::number(tiles.bytes())));
    QVERIFY(tiles.rendered() > first);
    const qint64 peak = peak_resident_bytes();
    qInfo("tiles kept %lld MiB of a %lld MiB page; peak resident %lld MiB", tiles.bytes() >> 20, page_bytes >> 20,
          peak >> 20);
    QVERIFY(peak > 0 && peak < qint64(600) << 20);
}

void TestTiles::whole_view_equals_whole_page_render_data()
{
    QTest::addColumn<bool>("overlays");
    QTest::newRow("page alone") << false;
    QTest::newRow("with a dragged stamp, a signature and the search hit") << true;
}

void TestTiles::whole_view_equals_whole_page_render()
{
    QFETCH(bool, overlays);
    Harness h;
    QVERIFY(show_at(h, 1.5));
    QVERIFY(h.window.page_raster.tiles);
    if (overlays) {
        h.window.text_input->setText(QStringLiteral("Stamp on a poster"));
        h.window.add_text_button->click();
        const TextItem &item = h.window.text_items[0];
        const QPoint at(int((item.x + 4) * 1.5), int((item.y - 3) * 1.5));
        QTest::mousePress(h.window.page_view, Qt::LeftButton, {}, at);
        QTest::mouseMove(h.window.page_view, at + QPoint(-37, 53));
        QTest::mouseRelease(h.window.page_view, Qt::LeftButton, {}, at + QPoint(-37, 53));
        SignatureItem signature;
        signature.image = QImage(40, 20, QImage::Format_ARGB32);
        signature.image.fill(QColor(200, 0, 0, 160));
        signature.x = 1000;
        signature.y = 1700;
        signature.width = 257.3;
        signature.height = 128.65;
        h.window.signatures << signature;
        h.window.selected_signature = 0;
        h.window.find_input->setText(QStringLiteral("target"));
        h.window.find_button->click();
        h.window.find_next_button->click();
        settle();
    }
    const QImage expected = reference::compose(h.window);
    QCOMPARE(h.window.page_view->size(), expected.size());
    const reference::Difference d = reference::compare(h.window.page_view->grab().toImage(), expected);
    QVERIFY2(d.pixels == 0, qPrintable(QStringLiteral("%1 pixels differ, first at %2,%3")
                                           .arg(d.pixels)
                                           .arg(d.first.x())
                                           .arg(d.first.y())));
}

void TestTiles::scrolled_screen_equals_whole_page_render()
{
    Harness h;
    QVERIFY(show_at(h, 1.5));
    const QImage expected = reference::compose(h.window);
    QScrollBar *across = h.window.scroll->horizontalScrollBar();
    QScrollBar *down = h.window.scroll->verticalScrollBar();
    // Odd offsets, so that tile borders fall inside the viewport; the third
    // puts the viewport across the border of the image's first two columns.
    const PageRaster &raster = h.window.page_raster;
    const int border =
        raster.display_list->bands(raster.scale * raster.tiles->device_pixel_ratio(), QRect(0, 0, 100000, 1))
            .value(1)
            .left();
    QVERIFY(border > 333);
    for (const QPoint &to : {QPoint(1, 1), QPoint(301, 977), QPoint(border - 333, 1913), QPoint(2903, 4411),
                             QPoint(across->maximum(), down->maximum())}) {
        across->setValue(to.x());
        down->setValue(to.y());
        settle();
        const QRect viewport(h.window.page_view->mapFrom(h.window.scroll->viewport(), QPoint(0, 0)),
                             h.window.scroll->viewport()->size());
        const QRect part = viewport & h.window.page_view->rect();
        const QPoint at = h.window.page_view->mapTo(&h.window, part.topLeft());
        const QImage screen =
            h.window.screen()->grabWindow(h.window.winId(), at.x(), at.y(), part.width(), part.height()).toImage();
        QCOMPARE(screen.size(), part.size());
        QCOMPARE(reference::compare(screen, expected.copy(part)).pixels, 0);
    }
}

void TestTiles::a_viewport_draws_only_the_tiles_it_meets_data()
{
    QTest::addColumn<QPointF>("at");   // where the viewport lies, as a fraction of the room to move it
    QTest::newRow("top-left corner") << QPointF(0, 0);
    QTest::newRow("middle") << QPointF(0.5, 0.5);
    QTest::newRow("bottom-right corner") << QPointF(1, 1);
}

// At 400 % the poster is 9536 px wide, several times the window: the tiles
// of a viewport are parts of bands as wide as a column or two, not the
// bands' whole width, and they cover the viewport.
void TestTiles::a_viewport_draws_only_the_tiles_it_meets()
{
    QFETCH(QPointF, at);
    Harness h;
    QVERIFY(show_at(h, 4.0));
    const PageRaster &raster = h.window.page_raster;
    QVERIFY(raster.tiles);
    const double ratio = raster.tiles->device_pixel_ratio();
    const double device_scale = raster.scale * ratio;
    // A cache of the shown page's own, so that nothing another viewport drew is kept.
    TileCache tiles(raster.display_list, device_scale, raster.tiles->size(), ratio);
    const QSize viewport = device_rect(QRect(QPoint(0, 0), h.window.scroll->viewport()->size()), ratio).size();
    QVERIFY(viewport.width() + 2 * engine::tile_column_width < tiles.size().width());
    const QSize room = tiles.size() - viewport;
    const QRect visible(QPoint(int(room.width() * at.x()), int(room.height() * at.y())), viewport);

    tiles.prepare(visible);
    const int rendered = tiles.rendered();
    QVERIFY(rendered > 0);
    QRegion covered;
    for (const auto &[area, image] : tiles.tiles_under(visible)) {
        QCOMPARE(image.size(), area.size());
        covered += area;
    }
    QCOMPARE(tiles.rendered(), rendered);
    QCOMPARE(QRegion(visible).subtracted(covered), QRegion());
    // The most that cells meeting the viewport hold: a column and a band more
    // on each side, 4 bytes a pixel.
    const int rows = raster.display_list->band_rows(device_scale);
    const qint64 most =
        qint64(4) * (visible.width() + 2 * (engine::tile_column_width - 1)) * (visible.height() + 2 * (rows - 1));
    QVERIFY2(tiles.bytes() <= most, qPrintable(QStringLiteral("%1 MiB kept for a viewport of %2 x %3 px")
                                                   .arg(tiles.bytes() >> 20)
                                                   .arg(visible.width())
                                                   .arg(visible.height())));
}

void TestTiles::ordinary_pages_stay_whole()
{
    Harness h;
    QVERIFY(h.open(h.write_pages(QStringLiteral("letter.pdf"), {blank_page(612, 792)})));
    h.window.view_selector->setCurrentIndex(2);
    h.window.zoom = 4.0;
    h.window.render_page();
    QVERIFY(!h.window.page_raster.tiles);
    QVERIFY(!h.window.page_raster.image.isNull());
}

// Tiles are made once, on the engine's threads, in the format the painter
// draws: a repaint takes the very same images again (no tile drawn again, no
// copy made) and each is RGB32, the same pixels as the page drawn whole.
void TestTiles::tiles_are_kept_in_the_painted_format()
{
    Harness h;
    QVERIFY(show_at(h, 4.0));
    TileCache &tiles = *h.window.page_raster.tiles;
    const QRect visible = device_rect(h.window.page_view->visibleRegion().boundingRect(),
                                      tiles.device_pixel_ratio());
    const auto first = tiles.tiles_under(visible);
    QVERIFY(!first.isEmpty());
    const int rendered = tiles.rendered();
    h.window.page_view->repaint();
    const auto again = tiles.tiles_under(visible);
    QCOMPARE(tiles.rendered(), rendered);
    QCOMPARE(again.size(), first.size());
    for (int i = 0; i < first.size(); ++i) {
        QCOMPARE(first[i].second.format(), QImage::Format_RGB32);
        QCOMPARE(again[i].second.constBits(), first[i].second.constBits());
        // A cell of the engine's bands: a whole column, or an outer one cut
        // by the image's side.
        const QRect &area = first[i].first;
        QVERIFY(area.width() == engine::tile_column_width || area.left() == 0
                || area.right() == tiles.size().width() - 1);
    }
    // The band under the viewport's top-left corner, against the same rows
    // drawn straight from the display list.
    const auto &[band, image] = first.first();
    const QImage direct = h.window.page_raster.display_list->render(h.window.page_raster.scale
                                                                         * tiles.device_pixel_ratio(),
                                                                     band);
    QCOMPARE(image.convertToFormat(QImage::Format_RGB888), direct);
}

QTEST_MAIN(TestTiles)
#include "tst_tiles.moc"
