// engine::Page::search: every hit of a page, in MuPDF's order, as page-space
// rectangles that line up with the rendered page image.

#include "engine/engine.h"
#include "support/fixtures.h"

#include <QtTest>

namespace {

// Opens a PDF made from `pages` and returns its page 0. The document goes out through `doc`, which
// the tests declare before the page, so at the end of a test the page is destroyed first and its
// document after it.
std::unique_ptr<engine::Page> first_page(const QList<fixtures::Page> &pages, std::unique_ptr<engine::Document> &doc)
{
    doc = engine::Document::open_memory(fixtures::make_pdf(pages));
    return doc->load_page(0);
}

// Bounding box of the pixels darker than mid-grey, or a null rect.
QRect dark_area(const QImage &image, int *count)
{
    QRect area;
    *count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                // A null QRect united with another gives that other, so the first dark pixel
                // starts the box; with no dark pixel the box stays null and the count 0.
                area |= QRect(x, y, 1, 1);
                ++*count;
            }
    return area;
}

// A page of `count` occurrences of "ab", twenty to a line.
fixtures::Page page_with_occurrences(int count)
{
    fixtures::Page page;
    for (int line = 0; line * 20 < count; ++line) {
        const int words = std::min(20, count - line * 20);
        QStringList text;
        for (int i = 0; i < words; ++i)
            text << QStringLiteral("ab");
        page.texts << fixtures::Text{36, 40 + 12.0 * line, 8, text.join(QLatin1Char(' '))};
    }
    return page;
}

} // namespace

class PageSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void hit_covers_the_word_in_the_rendered_image_data();
    void hit_covers_the_word_in_the_rendered_image();
    void every_hit_is_returned_in_order_data();
    void every_hit_is_returned_in_order();
    void occurrence_across_lines_gives_one_rect_per_line_data();
    void occurrence_across_lines_gives_one_rect_per_line();
    void needle_reaches_mupdf_as_utf8();
    void nothing_found_data();
    void nothing_found();
};

// The box offsets and rotations move the page's origin or axes in the file; the hits and the image
// must follow them alike.
void PageSearchTest::hit_covers_the_word_in_the_rendered_image_data()
{
    QTest::addColumn<QRectF>("media_box");
    QTest::addColumn<int>("rotate");
    QTest::newRow("box at the origin") << QRectF(0, 0, 400, 300) << 0;
    QTest::newRow("box offset") << QRectF(150, 220, 400, 300) << 0;
    QTest::newRow("box offset, negative") << QRectF(-300, -500, 400, 300) << 0;
    QTest::newRow("rotated 90") << QRectF(0, 0, 400, 300) << 90;
    QTest::newRow("box offset, rotated 270") << QRectF(150, 220, 400, 300) << 270;
}

void PageSearchTest::hit_covers_the_word_in_the_rendered_image()
{
    QFETCH(QRectF, media_box);
    QFETCH(int, rotate);
    fixtures::Page page;
    page.media_box = media_box;
    page.rotate = rotate;
    page.texts << fixtures::Text{120, 150, 24, QStringLiteral("marker")};
    std::unique_ptr<engine::Document> doc;
    const auto p = first_page({page}, doc);

    const QList<QRectF> hits = p->search(QStringLiteral("marker"));
    QCOMPARE(hits.size(), 1);
    // Only an upright page has the text's own x as the left edge of the hit; on a turned one the
    // word runs up or down the page, and the comparison with the ink below is the check.
    if (rotate == 0) {
        // Relative to the box's top-left corner, whatever the box's origin.
        QCOMPARE(hits[0].left(), 120.0);
        // The hit must reach from above 150 - 14.4 = 135.6 to below the baseline at 150, so a
        // rectangle lying wholly above or below the word fails.
        QVERIFY(hits[0].top() < 150 - 24 * 0.6 && hits[0].bottom() > 150);
    }

    const double scale = 2;
    const QImage image = p->render(scale);
    int dark = 0;
    const QRect ink = dark_area(image, &dark);
    // Guards the comparison below: a page drawn blank or nearly so would say nothing about where
    // the hit lies.
    QVERIFY(dark > 100);
    // Hits are in page units and the ink in pixels, so the hit is scaled as the image was: a left
    // edge at 120 becomes pixel 240.
    const QRectF hit(hits[0].left() * scale, hits[0].top() * scale, hits[0].width() * scale,
                     hits[0].height() * scale);
    // One pixel of slack on each side takes up anti-aliasing and the rounding of the ink to whole
    // pixels.
    QVERIFY2(hit.adjusted(-1, -1, 1, 1).contains(QRectF(ink)),
             qPrintable(QStringLiteral("ink %1,%2 %3x%4 outside hit %5,%6 %7x%8")
                            .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                            .arg(hit.x()).arg(hit.y()).arg(hit.width()).arg(hit.height())));
    // Along the text the ink fills most of the hit, so the hit is not merely
    // somewhere around the word.
    if (rotate % 180 == 0)
        QVERIFY(ink.width() > hit.width() * 0.9);
    else
        QVERIFY(ink.height() > hit.height() * 0.9);
}

void PageSearchTest::every_hit_is_returned_in_order_data()
{
    // The counts lie just below, at and above 128 and go on to several times that, so a hit list
    // cut short at such a size, or losing a hit while it grows, fails the count.
    QTest::addColumn<int>("count");
    QTest::newRow("1") << 1;
    QTest::newRow("127") << 127;
    QTest::newRow("128") << 128;
    QTest::newRow("129") << 129;
    QTest::newRow("256") << 256;
    QTest::newRow("500") << 500;
    QTest::newRow("1100") << 1100;
}

void PageSearchTest::every_hit_is_returned_in_order()
{
    QFETCH(int, count);
    std::unique_ptr<engine::Document> doc;
    const auto p = first_page({page_with_occurrences(count)}, doc);

    const QList<QRectF> hits = p->search(QStringLiteral("ab"));
    QCOMPARE(hits.size(), count);
    // Line by line from the top, left to right within a line.
    for (int i = 0; i < count; ++i) {
        const int line = i / 20;
        const int column = i % 20;
        QVERIFY2(qAbs(hits[i].top() - hits[line * 20].top()) < 0.01, qPrintable(QString::number(i)));
        if (column > 0)
            QVERIFY2(hits[i].left() > hits[i - 1].right(), qPrintable(QString::number(i)));
        else
            QCOMPARE(hits[i].left(), 36.0);
        // The first hits of neighbouring lines are 20 apart in the list and 12 points apart on the
        // page, the step of the baselines.
        if (line > 0 && column == 0)
            QVERIFY(qAbs(hits[i].top() - hits[i - 20].top() - 12) < 0.01);
    }
}

void PageSearchTest::occurrence_across_lines_gives_one_rect_per_line_data()
{
    QTest::addColumn<QString>("first_line");
    QTest::addColumn<QString>("second_line");
    QTest::addColumn<QString>("needle");
    QTest::newRow("words on two lines") << QStringLiteral("the quick") << QStringLiteral("brown fox")
                                        << QStringLiteral("quick brown");
    QTest::newRow("hyphenated word") << QStringLiteral("an exam-") << QStringLiteral("ple here")
                                     << QStringLiteral("example");
}

void PageSearchTest::occurrence_across_lines_gives_one_rect_per_line()
{
    QFETCH(QString, first_line);
    QFETCH(QString, second_line);
    QFETCH(QString, needle);
    fixtures::Page page;
    // Baselines 14 points apart at size 12 make the second text the next line of the first; only
    // then can an occurrence run from one into the other.
    page.texts << fixtures::Text{72, 200, 12, first_line} << fixtures::Text{72, 214, 12, second_line};
    std::unique_ptr<engine::Document> doc;
    const auto p = first_page({page}, doc);

    const QList<QRectF> hits = p->search(needle);
    QCOMPARE(hits.size(), 2);
    // Both needles start after a first word ("the" or "an"), so the first rectangle begins right
    // of the margin; the second begins at the margin, where the occurrence goes on.
    QVERIFY(hits[0].left() > 72);
    QVERIFY(hits[0].bottom() > 200 && hits[0].top() < 200);
    QCOMPARE(hits[1].left(), 72.0);
    QVERIFY(hits[1].bottom() > 214 && hits[1].top() < 214);
}

void PageSearchTest::needle_reaches_mupdf_as_utf8()
{
    fixtures::Page page;
    page.texts << fixtures::Text{72, 100, 12, QStringLiteral("un caf\u00e9 noir")};
    std::unique_ptr<engine::Document> doc;
    const auto p = first_page({page}, doc);
    QCOMPARE(p->search(QStringLiteral("caf\u00e9")).size(), 1);
    // The other accent must not match: this tells a correctly passed needle from one whose
    // accented letter is dropped or reduced to a plain e.
    QCOMPARE(p->search(QStringLiteral("caf\u00e8")).size(), 0);
}

void PageSearchTest::nothing_found_data()
{
    QTest::addColumn<QString>("needle");
    QTest::newRow("absent word") << QStringLiteral("zebra");
    // An empty needle gives an empty list; it neither matches everywhere nor throws.
    QTest::newRow("empty") << QString();
}

void PageSearchTest::nothing_found()
{
    QFETCH(QString, needle);
    fixtures::Page page;
    page.texts << fixtures::Text{72, 100, 12, QStringLiteral("alpha beta")};
    std::unique_ptr<engine::Document> doc;
    const auto p = first_page({page}, doc);
    QVERIFY(p->search(needle).isEmpty());
}

// A QCoreApplication is enough here: pages are rendered into a QImage, which needs no GUI
// application.
QTEST_GUILESS_MAIN(PageSearchTest)
#include "tst_page_search.moc"
