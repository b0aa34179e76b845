// A page's display list rasterizes exactly what Page::render draws: whole, in
// tiles joined edge to edge, and in bands on worker threads, at integer and
// fractional scales, on pages with paths, text, images, shadings and
// transparency, rotated and with a media box away from the origin; a light
// page in one pass, a heavy one in bands, the same pixels on any number of
// threads; bands split into columns past the size the page view keeps whole;
// and the weighing that tells light from heavy.

#include "engine/display_list.h"
#include "engine/engine.h"
#include "support/fixtures.h"

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using engine::DisplayList;
using engine::Document;

namespace {

QByteArray number(double value)
{
    return QByteArray::number(value, 'f', 3);
}

// Curves, dashed strokes, even-odd fills, hairlines and text of many sizes.
QByteArray vector_content()
{
    QByteArray c;
    for (int i = 0; i < 60; ++i) {
        const double x = 20 + (i * 37) % 560;
        const double y = 30 + (i * 53) % 720;
        c += number(0.1 + (i % 7) * 0.13) + " " + number((i % 5) * 0.2) + " " + number(1 - (i % 3) * 0.3) + " rg ";
        c += number(x) + " " + number(y) + " m " + number(x + 80) + " " + number(y + 120) + " " + number(x + 160)
             + " " + number(y - 40) + " " + number(x + 40) + " " + number(y + 60) + " c h "
             + (i % 2 ? "f*\n" : "f\n");
        c += number(0.2 + (i % 9) * 0.7) + " w [" + number(1 + i % 4) + " 2] 0 d 0 0 0 RG " + number(x) + " "
             + number(y) + " m " + number(x + 200) + " " + number(y + 13.7) + " l S\n";
    }
    c += "[] 0 d 0.05 w ";
    for (int i = 0; i < 40; ++i)
        c += number(10 + i * 14.3) + " 10 m " + number(600 - i * 9.1) + " 780 l ";
    c += "S\n";
    for (int i = 0; i < 12; ++i)
        c += "BT /F1 " + number(3 + i * 2.7) + " Tf " + number(40 + i * 3) + " " + number(60 + i * 55)
             + " Td (Quick brown fox 0123) Tj ET\n";
    return c;
}

// An image stretched by a fraction, an axial shading inside a clip, and a
// half-transparent fill over both.
QByteArray image_content()
{
    return "q 333.3 0 0 217.7 41.3 301.9 cm /Im1 Do Q\n"
           "q 100 500 m 500 520 l 420 740 l h W n /Sh1 sh Q\n"
           "/GS1 gs 0.9 0.1 0.1 rg 60 200 400 420 re f\n";
}

QByteArray fixture_pdf()
{
    QByteArray pixels;
    for (int i = 0; i < 7 * 5; ++i)
        pixels += char((i * 71) & 0xFF) + QByteArray(1, char((i * 29 + 80) & 0xFF)) + char((255 - i * 13) & 0xFF);
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [8 0 R 10 0 R 12 0 R 14 0 R] /Count 4 >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    objects << "<< /Type /XObject /Subtype /Image /Width 7 /Height 5 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               "/Interpolate true /Length "
                   + QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream";
    objects << "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 500 500 740] /Extend [true true] "
               "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0.3 1] /C1 [1 0.9 0] /N 1.3 >> >>";
    objects << "<< /Type /ExtGState /ca 0.45 /CA 0.45 >>";
    objects << "<< /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> /Shading << /Sh1 5 0 R >> "
               "/ExtGState << /GS1 6 0 R >> >>";
    const auto page = [&](const QByteArray &box, const QByteArray &extra, const QByteArray &content) {
        const int contents = int(objects.size()) + 2;
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources 7 0 R /Contents "
                       + QByteArray::number(contents) + " 0 R" + extra + " >>";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    page("[0 0 612 792]", "", vector_content());
    page("[0 0 612 792]", "", image_content() + vector_content().left(2000));
    page("[0 0 612 792]", " /Rotate 90", image_content() + vector_content());
    page("[31.7 43.1 411.2 620.9]", "", vector_content() + image_content());
    return fixtures::assemble(objects);
}

// The same pixels row by row (strides may differ).
bool same_pixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != QImage::Format_RGB888 || b.format() != QImage::Format_RGB888)
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 3) != 0)
            return false;
    return true;
}

std::unique_ptr<Document> open_fixture()
{
    return Document::open_memory(fixture_pdf());
}

// How far two RGB888 images of one size are apart: the largest difference of
// a channel, and the mean over every channel of every pixel.
struct Difference
{
    int worst = 0;
    double mean = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    Difference d;
    qint64 total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x) {
            const int channel = std::abs(int(p[x]) - int(q[x]));
            d.worst = std::max(d.worst, channel);
            total += channel;
        }
    }
    d.mean = double(total) / (qint64(a.width()) * a.height() * 3);
    return d;
}

// MuPDF's own tool's render of page `page` (from 0) of `pdf` at `dpi`: one
// pass over the whole page image, however large. Null where it fails.
QImage mutool_render(const QByteArray &pdf, int page, int dpi)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("page.pdf"));
    const QString output = dir.filePath(QStringLiteral("page.ppm"));
    if (!fixtures::write_file(input, pdf))
        return {};
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                            QString::number(dpi), QStringLiteral("-o"), output, input,
                                            QString::number(page + 1)});
    if (!mutool.waitForFinished(60000) || mutool.exitStatus() != QProcess::NormalExit || mutool.exitCode() != 0)
        return {};
    QImage image(output);
    if (!image.isNull())
        image.convertTo(QImage::Format_RGB888);
    return image;
}

} // namespace

class TestDisplayList : public QObject
{
    Q_OBJECT

    void pages_and_scales();

private slots:
    void whole_page_matches_page_render_data() { pages_and_scales(); }
    void whole_page_matches_page_render();
    void tiles_join_into_page_render_data() { pages_and_scales(); }
    void tiles_join_into_page_render();
    void bands_match_page_render_data() { pages_and_scales(); }
    void bands_match_page_render();
    void tiles_from_many_threads_at_once();
    void bands_on_worker_threads();
    void tile_beyond_the_page_is_white();
    void bounds_are_the_page_bounds();
    void outlives_its_document();
    void bad_scales_and_areas_fail();
    void bands_of_an_area_data();
    void bands_of_an_area();
    void one_cell_is_mupdfs_own_render_data();
    void one_cell_is_mupdfs_own_render();
    void heavy_page_in_bands_on_any_threads_data() { pages_and_scales(); }
    void heavy_page_in_bands_on_any_threads();
    void bands_match_one_pass_data() { pages_and_scales(); }
    void bands_match_one_pass();
    void columns_match_one_pass_data();
    void columns_match_one_pass();
    void band_heights_by_cost_and_size();
    void cost_of_content_data();
    void cost_of_content();
    void painted_image_is_the_page_image_data();
    void painted_image_is_the_page_image();
    void painted_image_goes_into_an_unshared_spare();
};

void TestDisplayList::pages_and_scales()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<double>("scale");
    const QList<double> scales{1.0, 1.5, 0.37, 2.13};
    const char *names[] = {"vector page", "image page", "rotated page", "offset media box"};
    for (int page = 0; page < 4; ++page)
        for (double scale : scales)
            QTest::newRow(qPrintable(QStringLiteral("%1 at %2").arg(QLatin1String(names[page])).arg(scale)))
                << page << scale;
}

void TestDisplayList::whole_page_matches_page_render()
{
    QFETCH(int, page);
    QFETCH(double, scale);
    const auto document = open_fixture();
    const auto loaded = document->load_page(page);
    const QImage expected = loaded->render(scale);
    const auto list = DisplayList::record(*loaded);
    QCOMPARE(list->image_size(scale), expected.size());
    const QImage whole = list->render(scale, QRect(QPoint(0, 0), expected.size()));
    QVERIFY(same_pixels(whole, expected));
}

void TestDisplayList::tiles_join_into_page_render()
{
    QFETCH(int, page);
    QFETCH(double, scale);
    const auto document = open_fixture();
    const auto loaded = document->load_page(page);
    const QImage expected = loaded->render(scale);
    const auto list = DisplayList::record(*loaded);

    // Odd tile sizes, so that tile edges fall everywhere across the content.
    for (const QSize tile : {QSize(97, 61), QSize(256, 256), QSize(300, 700)}) {
        QImage joined(expected.size(), QImage::Format_RGB888);
        joined.fill(Qt::black);
        QPainter painter(&joined);
        for (int y = 0; y < expected.height(); y += tile.height())
            for (int x = 0; x < expected.width(); x += tile.width()) {
                const QRect area = QRect(QPoint(x, y), tile).intersected(expected.rect());
                const QImage part = list->render(scale, area);
                QCOMPARE(part.size(), area.size());
                painter.drawImage(area.topLeft(), part);
            }
        painter.end();
        QVERIFY2(same_pixels(joined, expected), qPrintable(QStringLiteral("tiles of %1 x %2").arg(tile.width()).arg(tile.height())));
    }
}

void TestDisplayList::bands_match_page_render()
{
    QFETCH(int, page);
    QFETCH(double, scale);
    const auto document = open_fixture();
    const auto loaded = document->load_page(page);
    const QImage expected = loaded->render(scale);
    const auto list = DisplayList::record(*loaded);
    QVERIFY(same_pixels(list->render_parallel(scale), expected));
}

// Tiles rendered by several threads at once from one list (as a tile cache's
// workers do), each thread with its own tiles, join into the page image.
void TestDisplayList::tiles_from_many_threads_at_once()
{
    const auto document = open_fixture();
    const auto loaded = document->load_page(1);
    const double scale = 1.7;
    const QImage expected = loaded->render(scale);
    const auto list = DisplayList::record(*loaded);

    QList<QRect> areas;
    for (int y = 0; y < expected.height(); y += 128)
        for (int x = 0; x < expected.width(); x += 200)
            areas << QRect(x, y, 200, 128).intersected(expected.rect());
    QList<QImage> parts(areas.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < areas.size(); i += 6)
                parts[i] = list->render(scale, areas[i]);
        });
    for (std::thread &thread : threads)
        thread.join();

    QImage joined(expected.size(), QImage::Format_RGB888);
    joined.fill(Qt::black);
    QPainter painter(&joined);
    for (int i = 0; i < areas.size(); ++i)
        painter.drawImage(areas[i].topLeft(), parts[i]);
    painter.end();
    QVERIFY(same_pixels(joined, expected));
}

// The tile cache's way: many bands at once on the engine's workers, each the
// same pixels as its own render, in the 32-bit format the page view paints;
// a band that fails makes the whole call fail with its error, on whichever
// thread it ran, and the workers go on serving.
void TestDisplayList::bands_on_worker_threads()
{
    const auto document = open_fixture();
    const auto list = DisplayList::record(*document->load_page(3), 0);
    QVERIFY(list->heavy());
    const double scale = 2.3;
    const QList<QRect> bands = list->bands(scale, QRect(0, 0, 100000, 100000));
    QVERIFY(bands.size() > 8);
    const QList<QImage> images = list->render_bands(scale, bands);
    QCOMPARE(images.size(), bands.size());
    for (int i = 0; i < bands.size(); ++i) {
        QCOMPARE(images[i].format(), QImage::Format_RGB32);
        QVERIFY2(same_pixels(images[i].convertToFormat(QImage::Format_RGB888), list->render(scale, bands[i])),
                 qPrintable(QString::number(i)));
    }

    for (int failing : {0, int(bands.size()) / 2, int(bands.size()) - 1}) {
        QList<QRect> with_failure = bands;
        with_failure[failing] = QRect();   // nothing to render: an error
        QVERIFY_THROWS_EXCEPTION(engine::Error, list->render_bands(scale, with_failure));
    }
    QCOMPARE(list->render_bands(scale, {bands.last()}).first(), images.last());
}

void TestDisplayList::tile_beyond_the_page_is_white()
{
    const auto document = open_fixture();
    const auto loaded = document->load_page(0);
    const QImage expected = loaded->render(1.0);
    const auto list = DisplayList::record(*loaded);
    // Straddles the bottom-right corner: the page's part as rendered, the
    // rest white.
    const QRect area(expected.width() - 40, expected.height() - 30, 100, 80);
    const QImage tile = list->render(1.0, area);
    QCOMPARE(tile.size(), area.size());
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QPoint at = area.topLeft() + QPoint(x, y);
            const QRgb want = expected.rect().contains(at) ? expected.pixel(at) : qRgb(255, 255, 255);
            QCOMPARE(tile.pixel(x, y), want);
        }
}

void TestDisplayList::bounds_are_the_page_bounds()
{
    const auto document = open_fixture();
    for (int page = 0; page < document->page_count(); ++page) {
        const auto loaded = document->load_page(page);
        QCOMPARE(DisplayList::record(*loaded)->bounds(), loaded->bounds());
    }
    // Rotated a quarter turn: the bounds are landscape.
    QCOMPARE(DisplayList::record(*document->load_page(2))->bounds().size(), QSizeF(792, 612));
}

void TestDisplayList::outlives_its_document()
{
    QImage expected;
    std::shared_ptr<const DisplayList> list;
    {
        const auto document = open_fixture();
        const auto loaded = document->load_page(1);
        expected = loaded->render(0.8);
        list = DisplayList::record(*loaded);
    }
    QVERIFY(same_pixels(list->render_parallel(0.8), expected));
}

void TestDisplayList::bad_scales_and_areas_fail()
{
    const auto document = open_fixture();
    const auto list = DisplayList::record(*document->load_page(0));
    QVERIFY_THROWS_EXCEPTION(engine::Error, list->render(0.0, QRect(0, 0, 10, 10)));
    QVERIFY_THROWS_EXCEPTION(engine::Error, list->render(-1.0, QRect(0, 0, 10, 10)));
    QVERIFY_THROWS_EXCEPTION(engine::Error, list->render(1.0, QRect(0, 0, 0, 10)));
    QVERIFY_THROWS_EXCEPTION(engine::Error, list->render_parallel(0.0));
    // 612 pt at 60 is 36720 px wide: past the widest image the program makes.
    QVERIFY_THROWS_EXCEPTION(engine::Error, list->render_parallel(60.0));
    QVERIFY_THROWS_EXCEPTION(engine::Error, list->image_size(60.0));
}

void TestDisplayList::bands_of_an_area_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("column_width");
    QTest::addColumn<QList<QRect>>("bands");
    QTest::newRow("whole image: full width, the last band cut by its bottom")
        << QSize(600, 150) << QRect(0, 0, 600, 150) << 600
        << QList<QRect>{QRect(0, 0, 600, 64), QRect(0, 64, 600, 64), QRect(0, 128, 600, 22)};
    QTest::newRow("a small area across a band border: both bands, full width")
        << QSize(600, 600) << QRect(250, 60, 10, 10) << 600
        << QList<QRect>{QRect(0, 0, 600, 64), QRect(0, 64, 600, 64)};
    QTest::newRow("an area of exactly one band") << QSize(600, 600) << QRect(0, 64, 600, 64) << 600
                                                 << QList<QRect>{QRect(0, 64, 600, 64)};
    QTest::newRow("beyond the image: cut to it") << QSize(300, 100) << QRect(200, 50, 400, 400) << 300
                                                 << QList<QRect>{QRect(0, 0, 300, 64), QRect(0, 64, 300, 36)};
    QTest::newRow("wholly outside: none") << QSize(300, 300) << QRect(300, 0, 50, 50) << 300 << QList<QRect>{};
    QTest::newRow("empty area: none") << QSize(300, 300) << QRect(10, 10, 0, 5) << 300 << QList<QRect>{};
    // 5000 px in columns of 2048: the middle one from 1476 to 3524.
    QTest::newRow("columns: an area across a column and a band border meets four cells, row by row")
        << QSize(5000, 300) << QRect(1470, 60, 20, 10) << 2048
        << QList<QRect>{QRect(0, 0, 1476, 64), QRect(1476, 0, 2048, 64), QRect(0, 64, 1476, 64),
                        QRect(1476, 64, 2048, 64)};
    QTest::newRow("columns: an area inside the middle column meets it alone")
        << QSize(5000, 100) << QRect(1500, 10, 1900, 20) << 2048 << QList<QRect>{QRect(1476, 0, 2048, 64)};
    QTest::newRow("columns: the last column cut by the image's right, the last band by its bottom")
        << QSize(5000, 100) << QRect(3000, 70, 3000, 100) << 2048
        << QList<QRect>{QRect(1476, 64, 2048, 36), QRect(3524, 64, 1476, 36)};
    QTest::newRow("columns: an area that ends on a column border stays left of it")
        << QSize(5000, 64) << QRect(0, 0, 1476, 64) << 2048 << QList<QRect>{QRect(0, 0, 1476, 64)};
    QTest::newRow("columns: whole columns on each side of the middle one, cut at the sides")
        << QSize(9536, 64) << QRect(0, 0, 9536, 64) << 2048
        << QList<QRect>{QRect(0, 0, 1696, 64), QRect(1696, 0, 2048, 64), QRect(3744, 0, 2048, 64),
                        QRect(5792, 0, 2048, 64), QRect(7840, 0, 1696, 64)};
    QTest::newRow("columns: an odd difference of widths rounds the middle column left")
        << QSize(2049, 64) << QRect(0, 0, 2049, 64) << 2048
        << QList<QRect>{QRect(0, 0, 2048, 64), QRect(2048, 0, 1, 64)};
    QTest::newRow("columns: a column as wide as the image is its full width")
        << QSize(2048, 64) << QRect(5, 5, 10, 10) << 2048 << QList<QRect>{QRect(0, 0, 2048, 64)};
    QTest::newRow("columns: a column wider than the image is its full width")
        << QSize(1000, 64) << QRect(5, 5, 10, 10) << 2048 << QList<QRect>{QRect(0, 0, 1000, 64)};
}

void TestDisplayList::bands_of_an_area()
{
    QFETCH(QSize, image);
    QFETCH(QRect, area);
    QFETCH(int, column_width);
    QFETCH(QList<QRect>, bands);
    QCOMPARE(engine::raster_bands(image, area, 64, column_width), bands);
}

void TestDisplayList::one_cell_is_mupdfs_own_render_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("72 dpi, 200 x 150 px") << 72;
    QTest::newRow("90 dpi, 250 x 188 px") << 90;
    QTest::newRow("300 dpi, 833 x 625 px") << 300;
}

// A light page is drawn in one pass, so it is the very image MuPDF's own
// tool makes of the page.
void TestDisplayList::one_cell_is_mupdfs_own_render()
{
    QFETCH(int, dpi);
    if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty())
        QSKIP("mutool is not installed");
    fixtures::Page page;
    page.width = 200;
    page.height = 150;
    page.raw_content = vector_content();
    page.texts << fixtures::Text{10, 40, 17, QStringLiteral("Cell")};
    const QByteArray pdf = fixtures::make_pdf({page});
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("cell.pdf"));
    const QString output = dir.filePath(QStringLiteral("cell.ppm"));
    QVERIFY(fixtures::write_file(input, pdf));
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                            QString::number(dpi), QStringLiteral("-o"), output, input,
                                            QStringLiteral("1")});
    QVERIFY(mutool.waitForFinished(30000));
    QCOMPARE(mutool.exitCode(), 0);
    QImage reference(output);
    QVERIFY(!reference.isNull());
    reference.convertTo(QImage::Format_RGB888);

    const auto document = Document::open_memory(pdf);
    const QImage image = document->load_page(0)->render(dpi / 72.0);
    QCOMPARE(image.size(), reference.size());
    QCOMPARE(DisplayList::record(*document->load_page(0))->band_rows(dpi / 72.0), image.height());
    QVERIFY(same_pixels(image, reference));
}

// A heavy page is drawn in bands; on every core or on one thread, the bands
// and so the pixels are the same.
void TestDisplayList::heavy_page_in_bands_on_any_threads()
{
    QFETCH(int, page);
    QFETCH(double, scale);
    const auto document = open_fixture();
    const auto list = DisplayList::record(*document->load_page(page), 0);
    QVERIFY(list->heavy());
    QVERIFY(list->bands(scale, QRect(0, 0, 100000, 100000)).size() > 1);
    const QImage one_thread = list->render(scale, QRect(QPoint(0, 0), list->image_size(scale)));
    QVERIFY(same_pixels(list->render_parallel(scale), one_thread));
}

// Bands differ from a page drawn in one pass only by anti-aliasing: MuPDF
// clips and culls what it strokes and flattens to the box it draws into, so
// edges come out a few levels apart, here and there. A band drawn at the
// wrong offset, a missing or white band, or an image scaled differently in
// each band differs by far more.
void TestDisplayList::bands_match_one_pass()
{
    QFETCH(int, page);
    QFETCH(double, scale);
    const auto document = open_fixture();
    const auto loaded = document->load_page(page);
    const auto light = DisplayList::record(*loaded, std::numeric_limits<qint64>::max());
    const auto heavy = DisplayList::record(*loaded, 0);
    const QImage one_pass = light->render_parallel(scale);
    const QImage banded = heavy->render_parallel(scale);
    QCOMPARE(light->band_rows(scale), one_pass.height());
    QCOMPARE(banded.size(), one_pass.size());
    const Difference d = difference(banded, one_pass);
    QVERIFY2(d.worst <= 64, qPrintable(QString::number(d.worst)));
    QVERIFY2(d.mean < 1.0, qPrintable(QString::number(d.mean)));
}

void TestDisplayList::columns_match_one_pass_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<bool>("heavy");
    const struct
    {
        const char *name;
        int page;
        int dpi;
    } pages[] = {{"vector page at 432 dpi, 3672 px wide: two columns", 0, 432},
                 {"image page at 450 dpi, the image across a column border", 1, 450},
                 {"rotated page at 432 dpi, 4752 px wide: three columns", 2, 432},
                 {"offset media box at 650 dpi", 3, 650}};
    for (const auto &p : pages) {
        QTest::newRow(qPrintable(QStringLiteral("%1, light").arg(QLatin1String(p.name)))) << p.page << p.dpi << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, heavy").arg(QLatin1String(p.name)))) << p.page << p.dpi << true;
    }
}

// Past the size the page view keeps whole, bands are split into columns.
// Joined, the cells are MuPDF's own one-pass render of the page within the
// anti-aliasing of the band borders (a cell drawn at another column's place,
// or culled to the wrong box, differs by far more); and every way of drawing
// the image, on one thread or many, whole or in areas cutting cells, gives
// the same pixels.
void TestDisplayList::columns_match_one_pass()
{
    QFETCH(int, page);
    QFETCH(int, dpi);
    QFETCH(bool, heavy);
    if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty())
        QSKIP("mutool is not installed");
    const double scale = dpi / 72.0;
    const QByteArray pdf = fixture_pdf();
    const auto document = Document::open_memory(pdf);
    const auto list = DisplayList::record(*document->load_page(page), heavy ? 0 : std::numeric_limits<qint64>::max());
    const QSize size = list->image_size(scale);
    QVERIFY(qint64(size.width()) * size.height() > engine::whole_image_pixels);
    QCOMPARE(list->column_width(scale), engine::tile_column_width);

    const QImage one_pass = mutool_render(pdf, page, dpi);
    QCOMPARE(one_pass.size(), size);
    const QImage cells = list->render(scale, QRect(QPoint(0, 0), size));
    const Difference d = difference(cells, one_pass);
    QVERIFY2(d.worst <= 64, qPrintable(QString::number(d.worst)));
    QVERIFY2(d.mean < 1.0, qPrintable(QString::number(d.mean)));

    QVERIFY(same_pixels(list->render_parallel(scale), cells));
    // The left edge of the second column: a column border.
    const int border = list->bands(scale, QRect(0, 0, size.width(), 1)).value(1).left();
    QVERIFY(border > 0);
    for (const QRect area : {QRect(border - 333, 250, 700, 500), QRect(border + 17, 300, 90, 40),
                             QRect(border - 1, 0, 2, size.height()), QRect(size.width() - 50, size.height() - 9, 50, 9)}) {
        QVERIFY2(same_pixels(list->render(scale, area), cells.copy(area)),
                 qPrintable(QStringLiteral("%1,%2 %3 x %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())));
    }
}

// Light pages are one band up to the size the page view keeps whole, bands
// of light_band_rows past it; heavy pages are always heavy_band_rows bands.
void TestDisplayList::band_heights_by_cost_and_size()
{
    const auto document = open_fixture();
    const auto loaded = document->load_page(0);
    const auto light = DisplayList::record(*loaded, std::numeric_limits<qint64>::max());
    const auto heavy = DisplayList::record(*loaded, 0);
    QVERIFY(!light->heavy());
    QCOMPARE(light->band_rows(1.5), light->image_size(1.5).height());
    // 612 x 792 pt at 6: 3672 x 4752 px, past 16 Mi pixels.
    QVERIFY(qint64(light->image_size(6.0).width()) * light->image_size(6.0).height() > engine::whole_image_pixels);
    QCOMPARE(light->band_rows(6.0), engine::light_band_rows);
    QCOMPARE(heavy->band_rows(1.5), engine::heavy_band_rows);
    QCOMPARE(heavy->band_rows(6.0), engine::heavy_band_rows);
    // The default threshold: the fixture's vector page is light.
    QVERIFY(!DisplayList::record(*loaded)->heavy());
}

void TestDisplayList::cost_of_content_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("cost");
    QTest::newRow("nothing") << QByteArray() << qint64(0);
    QTest::newRow("a stroked line: the path and its two points") << QByteArray("10 10 m 200 200 l S") << qint64(3);
    QTest::newRow("a filled curve counts four") << QByteArray("10 10 m 50 90 90 90 100 10 c f") << qint64(6);
    QTest::newRow("a clip path and the rectangle it clips")
        << QByteArray("20 20 100 100 re W n 0 0 300 300 re f") << qint64(10);
    QTest::newRow("text: a glyph each") << QByteArray("BT /F1 12 Tf 50 50 Td (Hello) Tj ET") << qint64(5);
    QTest::newRow("an image: its pixels over 64") << QByteArray("q 100 0 0 100 0 0 cm /Im1 Do Q") << qint64(1 + 64 * 32 / 64);
}

// The weighing that decides one pass or bands counts what drawing costs.
void TestDisplayList::cost_of_content()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, cost);
    const QByteArray pixels(64 * 32 * 3, char(0x80));
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 5 0 R >> "
               "/XObject << /Im1 6 0 R >> >> /Contents 4 0 R >>";
    objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    objects << "<< /Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               "/Length "
                   + QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream";
    const auto document = Document::open_memory(fixtures::assemble(objects));
    const auto list = DisplayList::record(*document->load_page(0));
    QCOMPARE(list->cost(), cost);
    QCOMPARE(list->heavy(), cost >= engine::heavy_cost);
}

void TestDisplayList::painted_image_is_the_page_image_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("heavy");
    const char *names[] = {"vector page", "image page", "rotated page", "offset media box"};
    for (int page = 0; page < 4; ++page)
        for (double scale : {1.0, 2.13})
            for (bool heavy : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 at %2, %3")
                                             .arg(QLatin1String(names[page]))
                                             .arg(scale)
                                             .arg(QLatin1String(heavy ? "heavy" : "light"))))
                    << page << scale << heavy;
}

// The image the page view paints as it is (RGB32) holds the pixels of the
// page image in every band, light in one pass or heavy in bands on worker
// threads, and is opaque: red and blue swapped, a band placed at a 3-byte
// pixel's offset in 4-byte rows, or a pixel left less than opaque (which a
// painter copying RGB32 carries into the window) shows here.
void TestDisplayList::painted_image_is_the_page_image()
{
    QFETCH(int, page);
    QFETCH(double, scale);
    QFETCH(bool, heavy);
    const auto document = open_fixture();
    const auto list = DisplayList::record(*document->load_page(page), heavy ? 0 : std::numeric_limits<qint64>::max());
    const QImage expected = list->render_parallel(scale);
    const QImage painted = list->render_to_paint(scale);
    QCOMPARE(painted.format(), QImage::Format_RGB32);
    QCOMPARE(painted.size(), expected.size());
    for (int y = 0; y < painted.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
        for (int x = 0; x < painted.width(); ++x)
            if (qAlpha(row[x]) != 255)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is not opaque").arg(x).arg(y)));
    }
    QVERIFY(same_pixels(painted.convertToFormat(QImage::Format_RGB888), expected));
}

// A spare image of the page image's size and format that no other image
// shares is drawn into, whatever it held; one that another image still
// shares (a page still on show) keeps its pixels, and one of another size or
// format is not used.
void TestDisplayList::painted_image_goes_into_an_unshared_spare()
{
    const auto document = open_fixture();
    const auto list = DisplayList::record(*document->load_page(0));
    const double scale = 1.5;
    const QImage expected = list->render_to_paint(scale);
    const QSize size = expected.size();
    const auto black = [](QSize s, QImage::Format format) {
        QImage image(s, format);
        image.fill(Qt::black);
        return image;
    };

    QImage spare = black(size, QImage::Format_RGB32);
    const uchar *memory = spare.constBits();
    const QImage drawn = list->render_to_paint(scale, std::move(spare));
    QCOMPARE(drawn.constBits(), memory);
    QCOMPARE(drawn, expected);

    const QImage on_show = black(size, QImage::Format_RGB32);
    const QImage beside_it = list->render_to_paint(scale, on_show);
    QVERIFY(beside_it.constBits() != on_show.constBits());
    QCOMPARE(beside_it, expected);
    QCOMPARE(on_show, black(size, QImage::Format_RGB32));

    for (QImage unfit : {black(size - QSize(1, 0), QImage::Format_RGB32),
                         black(size, QImage::Format_ARGB32_Premultiplied)}) {
        unfit.detach();
        const QImage made = list->render_to_paint(scale, std::move(unfit));
        QCOMPARE(made.format(), QImage::Format_RGB32);
        QCOMPARE(made, expected);
    }
}

QTEST_GUILESS_MAIN(TestDisplayList)
#include "tst_display_list.moc"
