// The page view keeps the last rasterized page and repaints only the overlays
// when nothing else changed. What it shows must be exactly what a full render
// shows.

#include "reference_page.h"
#include "view_test_helpers.h"

#include "engine/engine.h"

#include <QLineEdit>
#include <QSlider>
#include <QPainter>
#include <QtTest>

#include <functional>

using namespace view_test;

namespace {

// The background stays transparent, so the signature has to be blended over the page and its text;
// an overlay painted over stale pixels would show between the two crossing lines.
QImage ink_image()
{
    QImage image(120, 60, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(QStringLiteral("#172554")), 3));
    painter.drawLine(5, 50, 115, 10);
    painter.drawLine(5, 10, 115, 50);
    return image;
}

// Lines start at y 60 and step by 22, so the last of the thirty sits at 698. Each one holds the
// word needle, which lets the search step from hit to hit without leaving page one.
QList<fixtures::Page> text_pages()
{
    QList<fixtures::Page> pages;
    for (int i = 0; i < 3; ++i) {
        fixtures::Page page;
        for (int line = 0; line < 30; ++line)
            page.texts << fixtures::Text{50, 60.0 + line * 22, 11,
                                         QStringLiteral("Line %1 of page %2 with the word needle").arg(line).arg(i + 1)};
        pages << page;
    }
    return pages;
}

} // namespace

// Two kinds of check complement each other here: comparing pixels shows that the picture is right,
// comparing image keys or addresses shows whether the page was drawn again or reused.
class TestRasterCache : public QObject
{
    Q_OBJECT

private:
    // What the view shows now, and what a render without the kept raster shows.
    static void expect_same_as_full_render(PDFLayoutTest &window, const char *step)
    {
        // Emptying page_raster forces render_page to draw the page from nothing. The kept raster
        // is put back before the comparison, so later key checks still see the raster the test
        // started with. The helper needs a window with an open document.
        const QImage cached = shown_image(window);
        const PageRaster kept = window.page_raster;
        window.page_raster = {};
        window.render_page();
        const QImage full = shown_image(window);
        window.page_raster = kept;
        if (cached != full)
            QFAIL(qPrintable(QStringLiteral("the view differs from a full render after: %1").arg(QLatin1String(step))));
    }

private slots:
    void overlay_changes_repaint_the_kept_page()
    {
        Harness harness;
        PDFLayoutTest &window = harness.window;
        QVERIFY(harness.open(harness.write_pages(QStringLiteral("text.pdf"), text_pages())));
        // The first render of a tall page brings up the vertical scroll bar,
        // which narrows the fitted width once more; from the second render on
        // the scale holds.
        window.render_page();
        settle();
        // cacheKey changes when a QImage gets new data or is written to. An equal key later on
        // therefore means that the page was not drawn again and that no overlay was painted into
        // the kept image.
        const qint64 first_raster = window.page_raster.image.cacheKey();
        QVERIFY(!window.page_raster.image.isNull());

        window.text_input->setText(QStringLiteral("Approved"));
        window.add_text();
        QCOMPARE(window.page_raster.image.cacheKey(), first_raster);
        expect_same_as_full_render(window, "adding a stamp");

        // The item goes straight into the list, which repaints nothing by itself, hence the
        // explicit render_page. Its rectangle spans x 100 to 220 and y 120 to 180 in page points.
        window.signatures << SignatureItem{0, ink_image(), 100, 120, 120, 60};
        window.selected_signature = 0;
        window.render_page();
        expect_same_as_full_render(window, "placing a signature");

        // x and y of a stamp mark the start of its baseline in page points. After scaling, four
        // pixels right and four up lands on the first letter instead of on the edge of the stamp.
        const QPoint stamp(int(window.text_items[0].x * window.render_scale) + 4,
                           int(window.text_items[0].y * window.render_scale) - 4);
        QTest::mousePress(window.page_view, Qt::LeftButton, {}, stamp);
        expect_same_as_full_render(window, "selecting the stamp");
        // Comparing after each move, not just after the release, catches traces that a
        // half-finished drag would leave. The fifth move ends at (35, 25), the same offset at
        // which the button is released.
        for (int step = 1; step <= 5; ++step) {
            QTest::mouseMove(window.page_view, stamp + QPoint(step * 7, step * 5));
            expect_same_as_full_render(window, "dragging the stamp");
        }
        QTest::mouseRelease(window.page_view, Qt::LeftButton, {}, stamp + QPoint(35, 25));

        window.text_size->setValue(30);
        expect_same_as_full_render(window, "resizing the stamp");

        // The point (130, 140) in page points lies 30 right of and 20 below the signature's top
        // left corner, so the press takes hold of the signature.
        const QPoint signature(int(130 * window.render_scale), int(140 * window.render_scale));
        QTest::mousePress(window.page_view, Qt::LeftButton, {}, signature);
        QTest::mouseMove(window.page_view, signature + QPoint(20, 30));
        QTest::mouseRelease(window.page_view, Qt::LeftButton, {}, signature + QPoint(20, 30));
        expect_same_as_full_render(window, "dragging the signature");

        window.signature_size->setValue(60);
        expect_same_as_full_render(window, "resizing the signature");

        window.find_input->setText(QStringLiteral("needle"));
        window.find_text();
        settle();
        expect_same_as_full_render(window, "the first search hit");
        window.find_next();
        settle();
        expect_same_as_full_render(window, "the next search hit");
        QCOMPARE(window.page_raster.image.cacheKey(), first_raster);

        window.delete_text();
        expect_same_as_full_render(window, "deleting the stamp");
        window.delete_signature();
        expect_same_as_full_render(window, "deleting the signature");
        // After adding, dragging, resizing, searching and deleting, the raster is still the one
        // from the start.
        QCOMPARE(window.page_raster.image.cacheKey(), first_raster);
    }

    void paging_and_zooming_rasterize_again()
    {
        Harness harness;
        PDFLayoutTest &window = harness.window;
        QVERIFY(harness.open(harness.write_pages(QStringLiteral("text.pdf"), text_pages())));
        // The stamp belongs to page one, so it must vanish on paging away and come back on return,
        // together with the right raster.
        window.text_input->setText(QStringLiteral("On page one"));
        window.add_text();
        const qint64 page_one = window.page_raster.image.cacheKey();

        // The argument is a step relative to the current page, while page_raster.page counts from
        // 0.
        window.change_page(1);
        QCOMPARE(window.page_raster.page, 1);
        QVERIFY(window.page_raster.image.cacheKey() != page_one);
        expect_same_as_full_render(window, "paging away");

        window.change_page(-1);
        QCOMPARE(window.page_raster.page, 0);
        expect_same_as_full_render(window, "paging back");

        // Taken after paging back, because that raster is the one the zoom has to replace.
        const qint64 fitted = window.page_raster.image.cacheKey();
        window.adjust_zoom(0.25);
        settle();
        QVERIFY(window.page_raster.image.cacheKey() != fitted);
        QCOMPARE(window.page_raster.scale, window.zoom);
        expect_same_as_full_render(window, "zooming in");
    }

    void a_new_document_is_rasterized_and_the_raster_goes_with_the_window()
    {
        Harness harness;
        PDFLayoutTest &window = harness.window;
        const QString first = harness.write_pages(QStringLiteral("first.pdf"), text_pages());
        QVERIFY(harness.open(first));
        // Page number and scale are the same for both openings of one file, so only the serial can
        // tell the old raster from the new one.
        const quint64 first_serial = window.page_raster.document_serial;

        // The same file opened again is a new document: its page is drawn anew.
        QVERIFY(harness.open(first));
        QVERIFY(window.page_raster.document_serial != first_serial);
        QCOMPARE(window.page_raster.document_serial, window.document->serial());

        // Closing must release the document and both page images. The harness still owns the
        // window object, so its fields can be read afterwards.
        window.close();
        QVERIFY(!window.document);
        QVERIFY(window.page_raster.image.isNull());
        QVERIFY(window.spare_page_image.isNull());
    }

    // Turning between pages of one size takes turns between two page
    // images: each page is drawn into the memory of the page shown before
    // it, once nothing shows that page, and shows its own pixels.
    void page_changes_draw_into_the_page_shown_before()
    {
        Harness harness;
        PDFLayoutTest &window = harness.window;
        QVERIFY(harness.open(harness.write_pages(QStringLiteral("text.pdf"), text_pages())));
        window.render_page();
        settle();
        // The address of the pixels is compared here, not the key, since the point is which memory
        // is reused. constBits does not detach the image, whereas bits could copy it and change
        // the address.
        const uchar *first = window.page_raster.image.constBits();
        QCOMPARE(shown_image(window), reference::compose(window));

        window.change_page(1);
        settle();
        const uchar *second = window.page_raster.image.constBits();
        QVERIFY(second != first);
        QCOMPARE(window.spare_page_image.constBits(), first);
        QCOMPARE(shown_image(window), reference::compose(window));

        // With A for the first memory and B for the second: page one used A, page two B, page
        // three uses A again, and going back to page two uses B. Comparing with the reference each
        // time would reveal pixels left over from the page drawn there before.
        window.change_page(1);
        settle();
        QCOMPARE(window.page_raster.page, 2);
        QCOMPARE(window.page_raster.image.constBits(), first);
        QCOMPARE(shown_image(window), reference::compose(window));

        window.change_page(-1);
        settle();
        QCOMPARE(window.page_raster.image.constBits(), second);
        QCOMPARE(shown_image(window), reference::compose(window));
    }
};

// The Q_OBJECT class is defined in this source file, so the moc output has to be included after it
// for the test to link.
QTEST_MAIN(TestRasterCache)
#include "tst_raster_cache.moc"
