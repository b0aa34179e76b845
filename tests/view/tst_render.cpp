// The page renderer: the scale of each mode, the zoom label, the overlays and
// what a failed render leaves on screen.

#include "reference_page.h"
#include "view_test_helpers.h"

#include "engine/engine.h"
#include "engine/stamp_layout.h"
#include "view/overlays.h"

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

using namespace view_test;

namespace {

// The values are the indexes of the view selector. Index 2 is manual mode, which the tests select
// by number; a freshly opened document is shown in width mode.
enum Mode { width_mode = 0, page_mode = 1 };

const QRgb white = qRgb(255, 255, 255);
const QRgb frame_colour = qRgb(0x7C, 0x3A, 0xED);
const QRgb text_colour = qRgb(0x11, 0x18, 0x27);
const QRgb ink_colour = qRgb(255, 0, 0);

// "#FFEB3B" at alpha 160 over white.
const QColor highlight_on_white(255, qRound((0xEB * 160 + 255 * 95) / 255.0), qRound((0x3B * 160 + 255 * 95) / 255.0));

// Blending may round a channel differently from the formula above, hence the tolerance. The
// highlight works out as (255, 242, 132), so a blue value from 130 to 134 passes.
bool near(QRgb pixel, const QColor &colour, int tolerance = 2)
{
    return qAbs(qRed(pixel) - colour.red()) <= tolerance && qAbs(qGreen(pixel) - colour.green()) <= tolerance
           && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

int count_pixels(const QImage &image, const QRect &area, QRgb colour)
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return count;
}

bool all_white(const QImage &image)
{
    return count_pixels(image, image.rect(), white) == image.width() * image.height();
}

// Opens one blank page of pw × ph points and shows it in manual mode at
// `zoom`, so that page space times zoom is image pixels.
bool show_blank(Harness &h, double pw, double ph, double zoom)
{
    // The mode is selected before the zoom is set, so that render_page reads the zoom given here.
    // The result is meant for QVERIFY, because a failed check inside a helper would not end the
    // calling test.
    if (!h.open(h.write_pages(QStringLiteral("blank.pdf"), {blank_page(pw, ph)})))
        return false;
    h.window.view_selector->setCurrentIndex(2);
    h.window.zoom = zoom;
    h.window.render_page();
    settle();
    // An exact comparison works because manual mode uses the zoom as it is; a clamped or fitted
    // scale makes the helper return false.
    return h.window.render_scale == zoom;
}

// A two-colour signature picture: left half opaque red, right half clear.
QImage half_ink()
{
    // Two pixels are enough: stretched over a rectangle they leave one sharp border in the middle,
    // and any smoothing would show up as colours between red and clear.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    return image;
}

QImage solid_ink()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(QColor(ink_colour));
    return image;
}

// Width and height are passed as text and written unchanged, which lets a test ask for a side of
// 0.
QString svg(const char *width, const char *height)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\"></svg>")
        .arg(QLatin1String(width), QLatin1String(height));
}

} // namespace

// QtTest runs a slot ending in _data before the slot of the same name and repeats the test for
// each row. The names in addColumn must match the QFETCH variables, and the types must match too.
class RenderTest : public QObject
{
    Q_OBJECT

private slots:
    void fitted_scale_and_label_data();
    void fitted_scale_and_label();
    void width_mode_scroll_bar_correction_data();
    void width_mode_scroll_bar_correction();
    void width_mode_with_the_bar_already_showing();
    void manual_mode_draws_at_zoom_data();
    void manual_mode_draws_at_zoom();
    void without_document_nothing_happens();

    void search_highlight_data();
    void search_highlight();
    void signature_stretched_and_framed();
    void text_drawn_over_signatures();
    void text_frame_geometry();
    void items_of_other_pages_not_drawn();
    void kept_stamp_layout_data();
    void kept_stamp_layout();

    void page_without_area_fails_like_a_failed_render_data();
    void page_without_area_fails_like_a_failed_render();
    void oversized_render_fails_and_keeps_the_image_data();
    void oversized_render_fails_and_keeps_the_image();
    void engine_render_budget_data();
    void engine_render_budget();
};

void RenderTest::fitted_scale_and_label_data()
{
    // Page sizes are given relative to the available area, since that area depends on the style
    // and the platform. A width of 2.0 means a page twice as wide as the area, which fits at 0.5.
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("width_per_aw");    // page width / available width
    QTest::addColumn<double>("height_per_ah");   // page height / available height
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("drawn");
    // Page mode takes the smaller of the two fits: 60 by width and 120 by height gives 60. The
    // label reports the fit itself, while drawing is limited to the range 0.1 to 4.0.
    QTest::newRow("page: small page fitted at 60 is drawn at 4.0")
        << int(page_mode) << 1.0 / 60 << 1.0 / 120 << "6000%" << 4.0;
    QTest::newRow("width: large page fitted at 0.05 is drawn at 0.1")
        << int(width_mode) << 20.0 << 0.5 << "5%" << 0.1;
    // The width would allow 100, so the height decides: 1 / 1.6 is 0.625. Here and in the next row
    // the percentage is a tie, 62.5 and 87.5, and goes to the even number, 62 and 88.
    QTest::newRow("page: fitted at 0.625 reads 62%") << int(page_mode) << 0.01 << 1.6 << "62%" << 0.625;
    QTest::newRow("page: fitted at 0.875 reads 88%") << int(page_mode) << 0.01 << 8.0 / 7 << "88%" << 0.875;
    QTest::newRow("width: wide page fitted at 0.5") << int(width_mode) << 2.0 << 0.5 << "50%" << 0.5;
}

void RenderTest::fitted_scale_and_label()
{
    QFETCH(int, mode);
    QFETCH(double, width_per_aw);
    QFETCH(double, height_per_ah);
    QFETCH(QString, label);
    QFETCH(double, drawn);
    Harness h;
    // 62 % and 88 % are exact ties only for an available height that 5 and 7
    // divide.
    QVERIFY(h.make_available_height_multiple_of(35));
    const int aw = available_width(h.window);
    const int ah = available_height(h.window);
    const double pw = aw * width_per_aw;
    // With an available height of 560, for example, the ratios 1.6 and 8/7 give page heights of
    // exactly 896 and 640 points, so the percentage is a true tie and not a value just beside it.
    const double ph = ah * height_per_ah;
    QVERIFY(h.open(h.write_pages(QStringLiteral("page.pdf"), {blank_page(pw, ph)})));
    if (mode == page_mode) {
        h.window.view_selector->setCurrentIndex(1);
        settle();
    }
    // Label and scale are checked apart because they differ as soon as the limits apply, as with
    // 6000% drawn at 4.0.
    QCOMPARE(h.window.zoom_info->text(), label);
    QCOMPARE(h.window.render_scale, drawn);
    const QSize shown = h.window.page_view->page_image().size();
    QCOMPARE(h.window.page_view->size(), shown);
    // One pixel of leeway covers the rounding of the page's box to whole pixels.
    QVERIFY2(qAbs(shown.width() - pw * drawn) <= 1 && qAbs(shown.height() - ph * drawn) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
    // Fit modes keep both zoom buttons enabled even at the limits.
    QVERIFY(h.window.minus_button->isEnabled());
    QVERIFY(h.window.plus_button->isEnabled());
}

void RenderTest::width_mode_scroll_bar_correction_data()
{
    // In width mode a page that is too tall needs the vertical scroll bar, which takes width away
    // from the fit. The rows probe the exact border: equal height needs no bar, and even 0.01
    // point more must count, so the height may not be rounded before it is compared.
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("height_per_ah");
    QTest::addColumn<double>("extra_height");
    QTest::addColumn<bool>("narrowed");
    QTest::newRow("exactly as tall as the area: not narrowed") << int(width_mode) << 1.0 << 0.0 << false;
    QTest::newRow("one point taller: narrowed") << int(width_mode) << 1.0 << 1.0 << true;
    QTest::newRow("a hundredth of a point taller: narrowed") << int(width_mode) << 1.0 << 0.01 << true;
    QTest::newRow("shorter: not narrowed") << int(width_mode) << 0.5 << 0.0 << false;
    QTest::newRow("page mode: no correction") << int(page_mode) << 2.0 << 0.0 << false;
}

void RenderTest::width_mode_scroll_bar_correction()
{
    QFETCH(int, mode);
    QFETCH(double, height_per_ah);
    QFETCH(double, extra_height);
    QFETCH(bool, narrowed);
    Harness h;
    const int aw = available_width(h.window);
    const int ah = available_height(h.window);
    // The width is taken from the size hint because the bar is not showing yet, and both measures
    // above are taken without it. The check that follows matters: with a bar of width 0 the
    // narrowed rows would expect the same as the others.
    const int sb = h.window.scroll->verticalScrollBar()->sizeHint().width();
    QVERIFY(sb > 0);
    // The page is as wide as the area, so the plain width fit is 1.0.
    const double pw = aw;
    const double ph = ah * height_per_ah + extra_height;
    const QString file = h.write_pages(QStringLiteral("page.pdf"), {blank_page(pw, ph)});
    if (mode == page_mode) {
        QVERIFY(h.open(file));
        // Measure again in page mode with the bars as the width render left them.
        h.window.view_selector->setCurrentIndex(1);
        // Opening rendered in width mode first, so a bar may have changed the available width; it
        // is measured again for the expected value. The height still decides, as the page is twice
        // as tall as the area, which gives 0.5.
        QCOMPARE(h.window.render_scale, std::min(double(available_width(h.window)) / pw, ah / ph));
        QCOMPARE(h.window.render_scale, 0.5);
        return;
    }
    QVERIFY(h.open(file));
    // With an area 800 wide and a bar of 16, the narrowed scale would be 784 / 800 = 0.98, and the
    // page would be drawn 784 pixels wide.
    QCOMPARE(h.window.render_scale, narrowed ? double(aw - sb) / pw : 1.0);
    QCOMPARE(h.window.page_view->width(), narrowed ? aw - sb : aw);
}

void RenderTest::width_mode_with_the_bar_already_showing()
{
    Harness h;
    const int aw = available_width(h.window);
    const int ah = available_height(h.window);
    const int sb = h.window.scroll->verticalScrollBar()->sizeHint().width();
    QVERIFY(h.open(h.write_pages(QStringLiteral("tall.pdf"), {blank_page(aw, 2 * ah)})));
    const double first = h.window.render_scale;
    QCOMPARE(first, double(aw - sb) / aw);
    QVERIFY(h.window.scroll->verticalScrollBar()->isVisible());
    const int aw_with_bar = available_width(h.window);
    // This makes sure that the second render starts from a smaller area than the first. Otherwise
    // an equal scale afterwards would say nothing about whether the bar's width is subtracted
    // twice.
    QVERIFY(aw_with_bar < aw);
    h.window.render_page();
    // The fit is made for the area without the bar, so the bar that shows
    // now changes nothing: the page keeps its first size.
    QCOMPARE(h.window.render_scale, first);
    QCOMPARE(h.window.page_view->width(), aw - sb);
}

void RenderTest::manual_mode_draws_at_zoom_data()
{
    // The image column holds the pixel size the page must get at that zoom, which is the page size
    // times the zoom with fractions rounded up.
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QSize>("image");
    // A 200 × 100 pt page; MuPDF rounds the page's pixel box outward.
    QTest::newRow("2.5") << 2.5 << "250%" << QSize(500, 250);
    QTest::newRow("1.0") << 1.0 << "100%" << QSize(200, 100);
    QTest::newRow("0.875: 87.5 to even") << 0.875 << "88%" << QSize(175, 88);
    // The same 12.5 is rounded in two ways: the label goes to the even 12, while the image height
    // goes up to 13. The zoom lies just above the lower limit of 0.1.
    QTest::newRow("0.125: 12.5 to even, not clamped") << 0.125 << "12%" << QSize(25, 13);
    QTest::newRow("4.0") << 4.0 << "400%" << QSize(800, 400);
}

void RenderTest::manual_mode_draws_at_zoom()
{
    QFETCH(double, zoom);
    QFETCH(QString, label);
    QFETCH(QSize, image);
    Harness h;
    QVERIFY(show_blank(h, 200, 100, zoom));
    QCOMPARE(h.window.zoom_info->text(), label);
    QCOMPARE(h.window.render_scale, zoom);
    QCOMPARE(h.window.page_view->page_image().size(), image);
    // The widget takes the size of the image, so a position in the widget is also a position in
    // the image.
    QCOMPARE(h.window.page_view->size(), image);
}

void RenderTest::without_document_nothing_happens()
{
    Harness h;
    // Both values are ones that a render would overwrite, so finding them unchanged shows that
    // render_page returned before it touched the label or the buttons.
    h.window.zoom_info->setText(QStringLiteral("marker"));
    h.window.save_button->setEnabled(true);
    h.window.render_page();
    settle();
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("marker"));
    // update_buttons would have disabled it again.
    QVERIFY(h.window.save_button->isEnabled());
    // The placeholder text, the starting size and the scale of 1.0 are what the window has before
    // a first document.
    QCOMPARE(h.window.page_view->text(), QStringLiteral("Open a PDF file"));
    QCOMPARE(h.window.page_view->size(), QSize(400, 560));
    QCOMPARE(h.window.render_scale, 1.0);
}

void RenderTest::search_highlight_data()
{
    // Hits are in page points and expected is in image pixels. The index picks the current hit,
    // the only one to be marked.
    QTest::addColumn<QList<QRectF>>("hits");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("other_page");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("expected");   // null: no highlight at all
    QTest::newRow("current hit") << QList<QRectF>{QRectF(10, 20, 30, 40)} << 0 << false << 1.0
                                 << QRect(10, 20, 30, 40);
    // Each of the four numbers is rounded on its own and ties go to even: 2.5 to 2, 3.5 to 4, 4.5
    // to 4 and 5.5 to 6. Rounding the right and bottom edges instead would give another size.
    QTest::newRow("halves rounded to even") << QList<QRectF>{QRectF(2.5, 3.5, 4.5, 5.5)} << 0 << false << 1.0
                                            << QRect(2, 4, 4, 6);
    // Scaling comes before rounding: 10.25 × 2 is 20.5, which goes to 20. Rounding first would
    // give the same corner here, but the size 5 × 2 is exactly 10.
    QTest::newRow("scaled") << QList<QRectF>{QRectF(10.25, 10.25, 5, 5)} << 0 << false << 2.0
                            << QRect(20, 20, 10, 10);
    // A width of 0.2 and a height of 0.3 would round to 0 and leave the hit invisible, so each
    // side is raised to at least one pixel.
    QTest::newRow("thin hit still 1 pixel") << QList<QRectF>{QRectF(50, 60, 0.2, 0.3)} << 0 << false << 1.0
                                            << QRect(50, 60, 1, 1);
    QTest::newRow("only the current of several")
        << QList<QRectF>{QRectF(10, 10, 20, 20), QRectF(100, 100, 20, 20)} << 1 << false << 1.0
        << QRect(100, 100, 20, 20);
    // An index of -1 means that no hit is current yet. Like the index past the end in the next
    // row, it must draw nothing and not reach into the list.
    QTest::newRow("before the first step") << QList<QRectF>{QRectF(10, 20, 30, 40)} << -1 << false << 1.0
                                           << QRect();
    QTest::newRow("index past the list") << QList<QRectF>{QRectF(10, 20, 30, 40)} << 1 << false << 1.0
                                         << QRect();
    QTest::newRow("hit on another page") << QList<QRectF>{QRectF(10, 20, 30, 40)} << 0 << true << 1.0
                                         << QRect();
}

void RenderTest::search_highlight()
{
    QFETCH(QList<QRectF>, hits);
    QFETCH(int, index);
    QFETCH(bool, other_page);
    QFETCH(double, scale);
    QFETCH(QRect, expected);
    Harness h;
    QVERIFY(show_blank(h, 200, 200, scale));
    // The matches are set directly, without a search, so the blank page needs no text and the
    // rectangles can have awkward fractions.
    for (const QRectF &hit : hits)
        h.window.search_matches << SearchMatch{other_page ? 1 : 0, hit};
    h.window.search_index = index;
    h.window.render_page();
    const QImage image = shown_image(h.window);
    // A default QRect is null, which is how a row says that nothing may be drawn.
    if (expected.isNull()) {
        QVERIFY(all_white(image));
        return;
    }
    // The loops run one pixel beyond the rectangle on each side, so an edge that is off by one in
    // either direction fails. The rectangles in the table lie far enough inside the page for this
    // ring to stay in the image.
    for (int y = expected.top() - 1; y <= expected.bottom() + 1; ++y) {
        for (int x = expected.left() - 1; x <= expected.right() + 1; ++x) {
            const bool inside = expected.contains(x, y);
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(inside ? near(pixel, highlight_on_white) : pixel == white,
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(pixel, 8, 16)));
        }
    }
    // Nothing else is marked.
    const int marked = image.width() * image.height() - count_pixels(image, image.rect(), white);
    // Anything that is not pure white counts as marked, so a stray pixel of whatever colour,
    // anywhere on the page, breaks the equality.
    QCOMPARE(marked, expected.width() * expected.height());
}

void RenderTest::signature_stretched_and_framed()
{
    Harness h;
    QVERIFY(show_blank(h, 200, 150, 2.0));
    h.window.signatures << SignatureItem{0, half_ink(), 20, 30, 100, 40};
    h.window.render_page();
    // Page rectangle × 2: (40, 60, 200, 80). Left half ink, right half page.
    QImage image = shown_image(h.window);
    // The areas are inset by one pixel to stay clear of the outline: the left half covers x 40 to
    // 139, its inside 41 to 138, which is 98 pixels. The same area is checked again once the frame
    // is drawn.
    QCOMPARE(count_pixels(image, QRect(41, 61, 98, 78), ink_colour), 98 * 78);
    QCOMPARE(count_pixels(image, QRect(141, 61, 98, 78), white), 98 * 78);
    QCOMPARE(count_pixels(image, image.rect(), frame_colour), 0);
    // Exactly half of the 200 × 80 rectangle is pure ink, so the picture is stretched with a hard
    // border and the clear half lets the page show through.
    QCOMPARE(count_pixels(image, image.rect(), ink_colour), 100 * 80);

    h.window.selected_signature = 0;
    h.window.render_page();
    image = shown_image(h.window);
    // A one pixel outline runs along x 40 to 240 and y 60 to 140, one pixel further than the
    // filled rectangle. Hence lengths of 201 and 81, with the right edge at 240 and the bottom
    // edge at 140.
    const int on_top = count_pixels(image, QRect(40, 60, 201, 1), frame_colour);
    const int on_left = count_pixels(image, QRect(40, 60, 1, 81), frame_colour);
    const int on_right = count_pixels(image, QRect(240, 60, 1, 81), frame_colour);
    const int on_bottom = count_pixels(image, QRect(40, 140, 201, 1), frame_colour);
    // Dashed: each edge has frame pixels and gaps.
    QVERIFY2(on_top > 50 && on_top < 201, qPrintable(QString::number(on_top)));
    QVERIFY2(on_left > 20 && on_left < 81, qPrintable(QString::number(on_left)));
    QVERIFY2(on_right > 20 && on_right < 81, qPrintable(QString::number(on_right)));
    QVERIFY2(on_bottom > 50 && on_bottom < 201, qPrintable(QString::number(on_bottom)));
    // Only the outline: the inside keeps the picture.
    QCOMPARE(count_pixels(image, QRect(41, 61, 98, 78), ink_colour), 98 * 78);
    // The total must equal the sum of the four edges, which proves that no frame pixel lies
    // elsewhere. Each corner belongs to two edges and is subtracted once; it may be a gap in the
    // dashes, so it is counted and not assumed to be 1.
    QCOMPARE(count_pixels(image, image.rect(), frame_colour), on_top + on_left + on_right + on_bottom
                                                                   - count_pixels(image, QRect(40, 60, 1, 1), frame_colour)
                                                                   - count_pixels(image, QRect(240, 60, 1, 1), frame_colour)
                                                                   - count_pixels(image, QRect(40, 140, 1, 1), frame_colour)
                                                                   - count_pixels(image, QRect(240, 140, 1, 1), frame_colour));
}

void RenderTest::text_drawn_over_signatures()
{
    Harness h;
    QVERIFY(show_blank(h, 300, 200, 1.0));
    // The stamp comes first in time; the signature still lies under it.
    h.window.text_items << TextItem{0, QStringLiteral("MMMM"), 48, 30, 100};
    // The baseline starts at (30, 100) and the signature spans x 20 to 269 and y 40 to 119, so the
    // letters fall on the ink and would disappear if it were painted last.
    h.window.signatures << SignatureItem{0, solid_ink(), 20, 40, 250, 80};
    h.window.render_page();
    const QImage image = shown_image(h.window);
    const QRect signature(20, 40, 250, 80);
    const int text_pixels = count_pixels(image, signature, text_colour);
    // Large, heavy letters leave plenty of pixels in the pure text colour whatever font is in use;
    // the threshold needs no exact count.
    QVERIFY2(text_pixels > 200, qPrintable(QString::number(text_pixels)));
    QVERIFY(count_pixels(image, signature, ink_colour) > 0);
    // And a later signature covers an earlier one.
    h.window.text_items.clear();
    // The text is removed first so that it cannot cover any of the pixels counted below. The full
    // 50 × 80 then has to be blue, with no red showing through.
    QImage blue(4, 4, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    h.window.signatures << SignatureItem{0, blue, 100, 40, 50, 80};
    h.window.render_page();
    const QImage stacked = shown_image(h.window);
    QCOMPARE(count_pixels(stacked, QRect(100, 40, 50, 80), qRgb(0, 0, 255)), 50 * 80);
}

void RenderTest::text_frame_geometry()
{
    Harness h;
    QVERIFY(show_blank(h, 300, 200, 2.0));
    // At scale 2.0 the size 20 becomes 40 pixels and the baseline start (50, 80) becomes (100,
    // 160).
    const TextItem item{0, QStringLiteral("Framed"), 20, 50, 80};
    h.window.text_items << item;
    h.window.render_page();
    QImage image = shown_image(h.window);
    // Without a selection the text is drawn but no frame, so the frame pixels found later come
    // from the selection alone.
    QCOMPARE(count_pixels(image, image.rect(), frame_colour), 0);
    QVERIFY(count_pixels(image, image.rect(), text_colour) > 0);

    h.window.selected_text = 0;
    h.window.render_page();
    image = shown_image(h.window);
    // The expected frame is worked out from font metrics, not from fixed numbers, because
    // Helvetica may be replaced by another font depending on the system. The metrics are taken for
    // the image, the device the text is drawn on.
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(40);
    const QFontMetrics metrics(font, &image);
    // Baseline start (100, 160); frame x − 3, y − ascent − 3, advance + 6, height + 6.
    const QRect frame(97, 160 - metrics.ascent() - 3, metrics.horizontalAdvance(item.text) + 6,
                      metrics.height() + 6);
    // The outline is dashed, so a few pixels on an edge are enough. The empty column and row just
    // outside then fix its position to the pixel.
    QVERIFY(count_pixels(image, QRect(frame.left(), frame.top(), 1, frame.height()), frame_colour) > 5);
    QVERIFY(count_pixels(image, QRect(frame.left(), frame.top(), frame.width(), 1), frame_colour) > 5);
    QCOMPARE(count_pixels(image, QRect(frame.left() - 1, 0, 1, image.height()), frame_colour), 0);
    QCOMPARE(count_pixels(image, QRect(0, frame.top() - 1, image.width(), 1), frame_colour), 0);
    // As with signatures, the right edge lies at left plus width, one past the last column of the
    // QRect, and the column after it must be empty.
    QVERIFY(count_pixels(image, QRect(frame.left() + frame.width(), frame.top(), 1, frame.height() + 1),
                         frame_colour) > 5);
    QCOMPARE(count_pixels(image, QRect(frame.left() + frame.width() + 1, 0, 1, image.height()), frame_colour), 0);
}

void RenderTest::items_of_other_pages_not_drawn()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"),
                           fixtures::make_pdf({blank_page(300, 200), blank_page(300, 200)}))));
    h.window.view_selector->setCurrentIndex(2);
    // Items carry a page index counted from 0, so all of these belong to the second page while the
    // first is shown. The selections are indexes into the lists, so they do point at existing
    // items, and even their frames must stay away.
    h.window.text_items << TextItem{1, QStringLiteral("Elsewhere"), 20, 50, 80};
    h.window.selected_text = 0;
    h.window.signatures << SignatureItem{1, solid_ink(), 20, 100, 100, 50};
    h.window.selected_signature = 0;
    h.window.search_matches << SearchMatch{1, QRectF(10, 10, 50, 20)};
    h.window.search_index = 0;
    h.window.render_page();
    QVERIFY(all_white(shown_image(h.window)));
    // The same items show on their own page.
    QTest::mouseClick(h.window.next_button, Qt::LeftButton);
    const QImage own = shown_image(h.window);
    QVERIFY(count_pixels(own, own.rect(), frame_colour) > 0);
    QVERIFY(count_pixels(own, own.rect(), ink_colour) > 0);
    QVERIFY(count_pixels(own, own.rect(), text_colour) > 0);
    // At scale 1.0 the hit covers x 10 to 59 and y 10 to 29, so this point lies well inside it and
    // away from the stamp and the signature.
    QVERIFY(near(own.pixel(30, 20), highlight_on_white));
}

// A stamp is drawn from the layout it keeps while that is of its text at its
// size; one of other text or another size is passed over and the stamp laid
// out afresh, so it shows as a stamp without a kept layout does.
void RenderTest::kept_stamp_layout_data()
{
    // Widening the kept layout is what makes its use visible: a layout of the same text and size
    // would otherwise look like a fresh one. An advance of 25 points more at scale 2.0 makes the
    // frame 50 pixels wider.
    QTest::addColumn<QString>("kept_text");   // null: no layout kept
    QTest::addColumn<int>("kept_size");
    QTest::addColumn<double>("widened");      // points added to the kept layout's advance
    QTest::addColumn<int>("wider");           // pixels the frame is wider than the stamp's own

    QTest::newRow("none") << QString() << 0 << 0.0 << 0;
    QTest::newRow("of its text and size") << QStringLiteral("Framed") << 20 << 0.0 << 0;
    QTest::newRow("of its text and size, widened") << QStringLiteral("Framed") << 20 << 25.0 << 50;
    QTest::newRow("of other text") << QStringLiteral("Something else entirely") << 20 << 0.0 << 0;
    // Near misses: one letter differs here, and in the last row the size differs by one. Both
    // layouts are widened, so accepting either by mistake would change the frame.
    QTest::newRow("of other text, widened") << QStringLiteral("Framer") << 20 << 25.0 << 0;
    QTest::newRow("of another size") << QStringLiteral("Framed") << 36 << 0.0 << 0;
    QTest::newRow("of another size, widened") << QStringLiteral("Framed") << 21 << 25.0 << 0;
}

void RenderTest::kept_stamp_layout()
{
    QFETCH(QString, kept_text);
    QFETCH(int, kept_size);
    QFETCH(double, widened);
    QFETCH(int, wider);

    Harness h;
    QVERIFY(show_blank(h, 300, 200, 2.0));
    // No layout is given, so this item serves as the reference for a stamp laid out afresh. It is
    // selected because the frame shows the advance, which the letters alone would not.
    const TextItem fresh{0, QStringLiteral("Framed"), 20, 50, 80};
    h.window.text_items << fresh;
    h.window.selected_text = 0;
    h.window.render_page();
    const QImage own = shown_image(h.window);
    QVERIFY(count_pixels(own, own.rect(), frame_colour) > 0);

    TextItem item = fresh;
    if (!kept_text.isNull()) {
        // The layout is changed before it is shared as const. A null kept_text skips this block
        // and leaves the item without a layout, as in the first row.
        engine::StampLayout layout = engine::layout_stamp(kept_text, kept_size);
        layout.advance += widened;
        item.layout = std::make_shared<const engine::StampLayout>(layout);
    }
    // Replacing the item at the same index keeps it selected, so both pictures have a frame.
    h.window.text_items[0] = item;
    h.window.render_page();
    const QImage shown = shown_image(h.window);

    // text_stamp_frame must come to the same choice of layout as the drawing does, so it is
    // checked as well: its width follows the kept layout only where that applies, and its height
    // does not change.
    const QRect frame = text_stamp_frame(item, 2.0);
    const QRect own_frame = text_stamp_frame(fresh, 2.0);
    QCOMPARE(frame.width() - own_frame.width(), wider);
    QCOMPARE(frame.height(), own_frame.height());
    if (wider == 0) {
        // Not a single pixel may differ from the fresh stamp when the kept layout is missing,
        // passed over or equal to a fresh one.
        QCOMPARE(reference::compare(shown, own).pixels, 0);
    } else {
        // The kept layout's frame, its right edge further out.
        QVERIFY(reference::compare(shown, own).pixels > 0);
        QVERIFY(count_pixels(shown, QRect(frame.left() + frame.width(), frame.top(), 1, frame.height()),
                             frame_colour) > 5);
        // The column where the widened frame ends is empty in the fresh picture, so the dashes
        // found there come from the kept advance.
        QCOMPARE(count_pixels(own, QRect(frame.left() + frame.width(), 0, 1, own.height()), frame_colour), 0);
    }
}

void RenderTest::page_without_area_fails_like_a_failed_render_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // UserUnit scales the page's points, so 612 × 792 times 0 leaves no area. The two SVG rows
    // show that one side of 0 is enough to fail.
    QTest::newRow("PDF with UserUnit 0 (0 × 0)")
        << "nothing.pdf" << with_page_entries(fixtures::make_pdf({blank_page(612, 792)}), "/UserUnit 0");
    QTest::newRow("zero width") << "narrow.svg" << svg("0", "100").toUtf8();
    QTest::newRow("zero height") << "flat.svg" << svg("100", "0").toUtf8();
}

void RenderTest::page_without_area_fails_like_a_failed_render()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    Harness h;
    QVERIFY(h.open(h.write_pages(QStringLiteral("good.pdf"), {blank_page(300, 200), blank_page(300, 200)})));
    // This records what the good document shows. Its two pages also matter: the replacement has
    // one page, so a page label of 1/2 later on can only be left from before.
    const qint64 shown = pixmap_key(h.window);
    const QSize size = h.window.page_view->size();
    const double scale = h.window.render_scale;
    const QString label = h.window.zoom_info->text();

    h.prompts->open_answers << h.write(name, bytes);
    h.window.open_pdf();
    QVERIFY(h.window.document);
    // The document itself has been exchanged at this point; only its render fails, so what stays
    // on screen belongs to the document before it.
    QCOMPARE(h.window.document->page_count(), 1);
    settle();   // the posted render fails inside its guard
    QCOMPARE(pixmap_key(h.window), shown);
    QCOMPARE(h.window.page_view->size(), size);
    QCOMPARE(h.window.render_scale, scale);
    QCOMPARE(h.window.zoom_info->text(), label);
    // The page label and the buttons are updated after a successful render, so they too keep their
    // former state.
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/2"));
    QVERIFY(h.window.next_button->isEnabled());

    // Called directly, render_page lets the error through to the caller. The selector and the
    // button below run it from their handlers, where the error has to end.
    QVERIFY_THROWS_EXCEPTION(engine::Error, h.window.render_page());
    // Every mode fails the same way, and the program goes on.
    for (int index : {1, 2, 0})
        h.window.view_selector->setCurrentIndex(index);
    QTest::mouseClick(h.window.plus_button, Qt::LeftButton);
    settle();
    QCOMPARE(pixmap_key(h.window), shown);
    QCOMPARE(h.window.render_scale, scale);
    // A fit divides by the page's sides, and a side of 0 would give an infinite or undefined
    // scale; neither may reach the label.
    QVERIFY(!h.window.zoom_info->text().contains(QLatin1String("nan"), Qt::CaseInsensitive));
    QVERIFY(!h.window.zoom_info->text().contains(QLatin1String("inf"), Qt::CaseInsensitive));
}

void RenderTest::oversized_render_fails_and_keeps_the_image_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("label");
    // At 400% a side is 14400 × 4 = 57600 pixels, above the limit for one side. At 200% it is
    // 28800 and passes that limit, but the whole image would have 829,440,000 pixels.
    QTest::newRow("400%: sides over 32767") << 4.0 << "400%";
    QTest::newRow("200%: sides fit, pixels over the budget") << 2.0 << "200%";
}

void RenderTest::oversized_render_fails_and_keeps_the_image()
{
    QFETCH(double, zoom);
    QFETCH(QString, label);
    Harness h;
    // 14400 pt is the largest page PDF allows (200 inches).
    QVERIFY(h.open(h.write_pages(QStringLiteral("hostile.pdf"), {blank_page(14400, 14400)})));
    // The page is much wider than the area, so the fit falls below 0.1 and the lower limit
    // applies, giving 1440 pixels a side. This render succeeds and provides the image to be kept.
    QCOMPARE(h.window.render_scale, 0.1);
    const qint64 shown = pixmap_key(h.window);
    const QSize size = h.window.page_view->size();
    QCOMPARE(size, QSize(1440, 1440));

    // Both fields are set directly instead of through the controls, so nothing is rendered before
    // the call that is expected to throw.
    h.window.view_mode = ViewMode::manual;
    h.window.zoom = zoom;
    QVERIFY_THROWS_EXCEPTION(engine::Error, h.window.render_page());
    // The label already shows the new percentage; nothing else moved.
    QCOMPARE(h.window.zoom_info->text(), label);
    QCOMPARE(h.window.render_scale, 0.1);
    QCOMPARE(pixmap_key(h.window), shown);
    QCOMPARE(h.window.page_view->size(), size);
    // update_buttons did not run: in manual 4.0 it would disable "+".
    QVERIFY(h.window.plus_button->isEnabled());

    // Through the button the error ends the handler and the program goes on.
    h.window.zoom = zoom - 0.25;
    QTest::mouseClick(h.window.plus_button, Qt::LeftButton);
    settle();
    QCOMPARE(h.window.zoom, zoom);
    QCOMPARE(pixmap_key(h.window), shown);
    // Going back to width mode must draw again. The scale is 0.1 as before, so only the new key
    // shows that a render took place and that the failure had no lasting effect.
    h.window.view_selector->setCurrentIndex(0);
    QVERIFY(pixmap_key(h.window) != shown);
    QCOMPARE(h.window.render_scale, 0.1);
}

void RenderTest::engine_render_budget_data()
{
    QTest::addColumn<double>("pw");
    QTest::addColumn<double>("ph");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("expected");   // invalid: the render must fail
    // The limit for one side is 32767 pixels, and this row and the next reach it exactly: 8191.75
    // × 4 is 32767, while 8192 × 4 in a later row is one too many.
    QTest::newRow("widest allowed side") << 32767.0 << 1.0 << 1.0 << QSize(32767, 1);
    QTest::newRow("tallest allowed side") << 1.0 << 8191.75 << 4.0 << QSize(4, 32767);
    QTest::newRow("side one pixel over") << 32768.0 << 1.0 << 1.0 << QSize();
    QTest::newRow("height one pixel over") << 1.0 << 8192.0 << 4.0 << QSize();
    QTest::newRow("hostile page at 400%") << 14400.0 << 14400.0 << 4.0 << QSize();
    QTest::newRow("hostile page at 200%") << 14400.0 << 14400.0 << 2.0 << QSize();
    // A large but ordinary sheet must still pass: 9535.76 × 13481.56 is rounded up to 9536 ×
    // 13482, about 128.6 million pixels.
    QTest::newRow("A0 at 400%") << 2383.94 << 3370.39 << 4.0 << QSize(9536, 13482);
    // A scale that is zero or negative has to raise an error and not return an empty image.
    QTest::newRow("scale 0") << 100.0 << 100.0 << 0.0 << QSize();
    QTest::newRow("negative scale") << 100.0 << 100.0 << -1.0 << QSize();
}

void RenderTest::engine_render_budget()
{
    QFETCH(double, pw);
    QFETCH(double, ph);
    QFETCH(double, scale);
    QFETCH(QSize, expected);
    // The engine is used without a window here, so neither the limits of the fit nor the guards of
    // the view take part.
    const auto document = engine::Document::open_memory(fixtures::make_pdf({blank_page(pw, ph)}));
    const auto page = document->load_page(0);
    // A default QSize is invalid, which marks the rows that must fail. render_fits and render have
    // to agree in both directions, as a caller may ask the first to predict the second.
    if (!expected.isValid()) {
        QVERIFY(!engine::render_fits(pw, ph, scale));
        QVERIFY_THROWS_EXCEPTION(engine::Error, page->render(scale));
        return;
    }
    QVERIFY(engine::render_fits(pw, ph, scale));
    const QImage image = page->render(scale);
    QCOMPARE(image.size(), expected);
    QCOMPARE(image.format(), QImage::Format_RGB888);
    // The far corner is the last pixel of the image, so white there shows that the page background
    // reaches the edge, even where the size was rounded up.
    QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), white);
}

QTEST_MAIN(RenderTest)
#include "tst_render.moc"
