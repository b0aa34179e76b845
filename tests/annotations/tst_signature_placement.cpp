// Placing the drawn signature on the page, resizing it with its slider and
// deleting it, and how the two selections live side by side.

#include "window_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

// Each test builds its own WindowSession, so no drawing, selection or slider position carries over
// between tests or data rows. A stroke on the pad becomes an image, placing it appends a
// SignatureItem to the window's list, and the slider and delete button then act on the item at
// index selected_signature. Text stamps have a list and an index of their own, and -1 in either
// index means that nothing is selected. Expected boxes are in page points; tests that look at
// pixels first set the scale to 1.0, so that a point and a pixel of the page view coincide.
class TestSignaturePlacement : public QObject
{
    Q_OBJECT

private slots:
    void places_the_pad_image_centred_data();
    void places_the_pad_image_centred();
    void nothing_drawn_asks_for_a_signature_data();
    void nothing_drawn_asks_for_a_signature();
    void without_a_document_nothing_happens();
    void placing_twice_stacks_two_copies();
    void slider_resizes_the_selected_signature_data();
    void slider_resizes_the_selected_signature();
    void resizing_uses_the_signature_own_page();
    void delete_removes_only_the_selected_signature();
    void both_selections_act_on_their_own_items_data();
    void both_selections_act_on_their_own_items();
    void page_shows_the_signature_and_its_frame();
    void clear_button_empties_only_the_pad();
    void a_click_on_the_pad_places_a_visible_signature();
};

// A signature starts 24 points high with the width its image's proportions give, and is then cut
// to 60 percent of the page's width if it is wider. The box is centred on the page, so a full pad
// of 240 × 120 becomes 48 × 24 at ((612 - 48) / 2, (792 - 24) / 2) = (282, 384).
void TestSignaturePlacement::places_the_pad_image_centred_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRectF>("box");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("label");

    const QSizeF letter(612, 792);
    QTest::newRow("drawing filling the pad") << QPoint(0, 0) << QPoint(239, 119) << letter << QSize(240, 120)
                                             << QRectF(282, 384, 48, 24) << 24 << QStringLiteral("24");
    // At 24 points high the line would be 24 × 240 / 11 = 523.6 wide, over the cap of 0.6 × 612 =
    // 367.2. The height follows the cut width, 367.2 × 11 / 240 = 16.83, which the slider and
    // label round to 17.
    QTest::newRow("line across the pad: 60 percent cap")
        << QPoint(0, 60) << QPoint(239, 60) << letter << QSize(240, 11) << QRectF(122.4, 387.585, 367.2, 16.83)
        << 17 << QStringLiteral("17");
    // The cap is 0.6 × 150 = 90 points, so the height drops to 90 × 11 / 240 = 4.125. This is the
    // row where the two controls differ: the slider shows 6, while the label still gives the
    // rounded height, 4.
    QTest::newRow("line on a 150-point page") << QPoint(0, 60) << QPoint(239, 60) << QSizeF(150, 792)
                                              << QSize(240, 11) << QRectF(30, 393.9375, 90, 4.125) << 6
                                              << QStringLiteral("4");
    // Centring would put the top at (20 - 24) / 2 = -2; the position is held at 0, and the
    // signature keeps its 24 points although the page is lower than that.
    QTest::newRow("page 20 points high") << QPoint(0, 0) << QPoint(239, 119) << QSizeF(612, 20) << QSize(240, 120)
                                         << QRectF(282, 0, 48, 24) << 24 << QStringLiteral("24");
}

void TestSignaturePlacement::places_the_pad_image_centred()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QSizeF, page);
    QFETCH(QSize, image);
    QFETCH(QRectF, box);
    QFETCH(int, slider);
    QFETCH(QString, label);

    WindowSession session;
    fixtures::Page fixture;
    fixture.width = page.width();
    fixture.height = page.height();
    QVERIFY(session.open({fixture}));
    PDFLayoutTest &window = session.window;
    // A selected stamp is set up first so that placing the signature can be seen to drop the text
    // selection.
    window.text_items << session.stamp(QStringLiteral("x"), 16, 10, 30);
    window.selected_text = 0;
    // 50 differs from every row's expected slider value, so the final value proves that placing
    // moved the slider.
    window.signature_size->setValue(50);
    session.stroke(from, to);
    // The spy is created after the slider was set to 50, otherwise that change would be counted
    // too. The count of 0 further down then means the slider moved with its signal held back; a
    // signal would have let the rounded value, such as 17, replace the exact height of 16.83.
    QSignalSpy changes(window.signature_size, &QSlider::valueChanged);

    QTest::mouseClick(window.add_signature_button, Qt::LeftButton);

    QCOMPARE(window.signatures.size(), 1);
    const SignatureItem &item = window.signatures[0];
    QCOMPARE(item.page, 0);
    QCOMPARE(item.image.size(), image);
    QCOMPARE(item.image.format(), QImage::Format_ARGB32);
    // The pad is unchanged since the click, so asking it again gives the same pixels that were
    // placed.
    QCOMPARE(item.image, *window.signature_canvas->signature_image());
    QCOMPARE(item.x, box.x());
    QCOMPARE(item.y, box.y());
    QCOMPARE(item.width, box.width());
    QCOMPARE(item.height, box.height());
    QCOMPARE(window.selected_signature, 0);
    QCOMPARE(window.selected_text, -1);
    // The slider shows the rounded height without resizing the signature.
    QCOMPARE(window.signature_size->value(), slider);
    QCOMPARE(window.signature_size_value->text(), label);
    QCOMPARE(changes.count(), 0);
    QVERIFY(window.signature_size->isEnabled());
    QVERIFY(window.delete_signature_button->isEnabled());
    // The pad keeps the drawing for another placing.
    QCOMPARE(window.signature_canvas->strokes.size(), 1);
}

void TestSignaturePlacement::nothing_drawn_asks_for_a_signature_data()
{
    QTest::addColumn<bool>("stroke_in_progress");
    QTest::newRow("empty pad") << false;
    QTest::newRow("only a stroke in progress") << true;
}

// An unfinished stroke counts as no drawing. Both rows expect one message with the window as its
// parent, and the existing text selection must survive because nothing was placed.
void TestSignaturePlacement::nothing_drawn_asks_for_a_signature()
{
    QFETCH(bool, stroke_in_progress);

    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_items << session.stamp(QStringLiteral("kept"), 16, 10, 30);
    window.selected_text = 0;
    QWindow *handle = window.windowHandle();
    SignatureCanvas *pad = window.signature_canvas;
    if (stroke_in_progress) {
        QTest::mousePress(handle, Qt::LeftButton, {}, pad->mapTo(&window, QPoint(20, 20)));
        QTest::mouseMove(handle, pad->mapTo(&window, QPoint(120, 80)));
        QVERIFY(!pad->active.isEmpty());
        // click() triggers the button without mouse events. A real click would bring a release
        // while the pad still holds the pointer, which could finish the stroke and give the pad an
        // image.
        window.add_signature_button->click();
        QTest::mouseRelease(handle, Qt::LeftButton, {}, pad->mapTo(&window, QPoint(120, 80)));
    } else {
        QTest::mouseClick(window.add_signature_button, Qt::LeftButton);
    }

    const QList<FakePrompts::Call> shown = session.fake->calls_of(QStringLiteral("information"));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].parent, &window);
    QCOMPARE(shown[0].caption, QStringLiteral("Signature"));
    QCOMPARE(shown[0].text, QStringLiteral("Draw a signature first."));
    QVERIFY(window.signatures.isEmpty());
    QCOMPARE(window.selected_signature, -1);
    QCOMPARE(window.selected_text, 0);
}

void TestSignaturePlacement::without_a_document_nothing_happens()
{
    WindowSession session;
    PDFLayoutTest &window = session.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    session.stroke(QPoint(10, 10), QPoint(100, 100));
    QCOMPARE(window.signature_canvas->strokes.size(), 1); // the pad draws without a document
    // The first call has a finished stroke and the second an empty pad. Neither may prompt, so the
    // check for a document has to come before the check for a drawing.
    window.draw_signature();
    window.signature_canvas->clear();
    window.draw_signature();
    QVERIFY(window.signatures.isEmpty());
    QVERIFY(session.fake->calls.isEmpty());

    // With no signature selected, moving the slider still updates its label and must not index
    // into the empty list.
    window.signature_size->setValue(70);
    QCOMPARE(window.signature_size_value->text(), QStringLiteral("70"));
    // Deleting has to check the index against the list's size, not just against -1, and reset it
    // even when there is nothing to remove.
    window.selected_signature = 0; // stale, with nothing behind it
    window.delete_signature();
    QCOMPARE(window.selected_signature, -1);
}

// The second copy lands exactly on the first, with no offset, and the selection moves to the
// newest item, index 1.
void TestSignaturePlacement::placing_twice_stacks_two_copies()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    session.stroke(QPoint(0, 0), QPoint(239, 119));

    QTest::mouseClick(window.add_signature_button, Qt::LeftButton);
    QTest::mouseClick(window.add_signature_button, Qt::LeftButton);

    QCOMPARE(window.signatures.size(), 2);
    QCOMPARE(window.signatures[1].x, window.signatures[0].x);
    QCOMPARE(window.signatures[1].y, window.signatures[0].y);
    QCOMPARE(window.selected_signature, 1);
}

// Resizing takes the slider's value as the new height, keeps the proportions and the centre, and
// then holds the box inside the page. Its width limit is the full page width, not the 60 percent
// used for placing.
void TestSignaturePlacement::slider_resizes_the_selected_signature_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRectF>("before");
    QTest::addColumn<double>("page_height");
    QTest::addColumn<int>("value");
    QTest::addColumn<QRectF>("after");

    // The centre is (124, 212). At 48 high the box is 96 wide, so its corner moves to (124 - 48,
    // 212 - 24) = (76, 188).
    QTest::newRow("about its centre") << QSize(240, 120) << QRectF(100, 200, 48, 24) << 792.0 << 48
                                      << QRectF(76, 188, 96, 48);
    // The centre x of 584 would give a left edge of 536 and a right edge of 632, past 612. The box
    // is shifted to 612 - 96 = 516 and keeps its size.
    QTest::newRow("held by the right edge") << QSize(240, 120) << QRectF(560, 200, 48, 24) << 792.0 << 48
                                            << QRectF(516, 188, 96, 48);
    // 80 × 240 / 11 = 1745.45 > 612.
    QTest::newRow("capped at the page width") << QSize(240, 11) << QRectF(122.4, 387.585, 367.2, 16.83) << 792.0
                                              << 80 << QRectF(0, 381.975, 612, 28.05);
    // Only the width has a cap: 30 points stay 30 on a page 20 high. The centre y of 12 would give
    // a top of -3, which is held at 0.
    QTest::newRow("taller than the page") << QSize(240, 120) << QRectF(282, 0, 48, 24) << 20.0 << 30
                                          << QRectF(276, 0, 60, 30);
}

void TestSignaturePlacement::slider_resizes_the_selected_signature()
{
    QFETCH(QSize, image);
    QFETCH(QRectF, before);
    QFETCH(double, page_height);
    QFETCH(int, value);
    QFETCH(QRectF, after);

    WindowSession session;
    fixtures::Page page;
    page.height = page_height;
    QVERIFY(session.open({page}));
    PDFLayoutTest &window = session.window;
    // The item is put straight into the list, so a row can start from any box, including one that
    // placing would not produce.
    window.signatures << session.signature(before.x(), before.y(), before.width(), before.height(), 0, image);
    window.selected_signature = 0;
    session.show_at(1.0);

    // QSlider emits valueChanged only when the value really changes, so a new row needs a value
    // different from the slider's current one.
    window.signature_size->setValue(value);

    const SignatureItem &item = window.signatures[0];
    QCOMPARE(item.x, after.x());
    QCOMPARE(item.y, after.y());
    QCOMPARE(item.width, after.width());
    QCOMPARE(item.height, after.height());
    // The slider and label keep the chosen value, even where the cap lowered the height.
    QCOMPARE(window.signature_size->value(), value);
    QCOMPARE(window.signature_size_value->text(), QString::number(value));
}

// The signature lies on the second page while the first is shown. Its centre is (75, 396); capped
// at 150 wide it is 150 × 11 / 240 = 6.875 high, which puts the top at 396 - 3.4375 = 392.5625.
// Resizing must not turn the page either.
void TestSignaturePlacement::resizing_uses_the_signature_own_page()
{
    WindowSession session;
    fixtures::Page narrow;
    narrow.width = 150;
    QVERIFY(session.open({fixtures::Page{}, narrow}));
    PDFLayoutTest &window = session.window;
    window.signatures << session.signature(30, 393.9375, 90, 4.125, 1, QSize(240, 11));
    window.selected_signature = 0;
    QCOMPARE(window.page_number, 0);

    window.signature_size->setValue(80);

    // Capped at the 150-point width of page 2, not the 612 of the page shown.
    const SignatureItem &item = window.signatures[0];
    QCOMPARE(item.width, 150.0);
    QCOMPARE(item.height, 6.875);
    QCOMPARE(item.x, 0.0);
    QCOMPARE(item.y, 392.5625);
    QCOMPARE(window.page_number, 0);
}

void TestSignaturePlacement::delete_removes_only_the_selected_signature()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    session.stroke(QPoint(10, 10), QPoint(200, 100));
    window.draw_signature();
    const double centred = window.signatures[0].x;
    // Both copies are placed at the same spot, so the first is moved to x 10 to tell which one is
    // left after the delete.
    window.signatures[0].x = 10;
    window.draw_signature();
    window.selected_signature = 0;
    // The stamp is selected after the last placing, because placing a signature clears the text
    // selection.
    window.text_items << session.stamp(QStringLiteral("stays"), 16, 10, 30);
    window.selected_text = 0;
    const int slider = window.signature_size->value();

    QTest::mouseClick(window.delete_signature_button, Qt::LeftButton);

    QCOMPARE(window.signatures.size(), 1);
    QCOMPARE(window.signatures[0].x, centred);
    // The selection does not pass to the remaining signature. Its controls are disabled, while the
    // slider keeps its last value.
    QCOMPARE(window.selected_signature, -1);
    QVERIFY(!window.delete_signature_button->isEnabled());
    QVERIFY(!window.signature_size->isEnabled());
    QCOMPARE(window.selected_text, 0);
    QCOMPARE(window.text_items.size(), 1);
    QCOMPARE(window.signature_canvas->strokes.size(), 1);
    QCOMPARE(window.signature_size->value(), slider);
}

void TestSignaturePlacement::both_selections_act_on_their_own_items_data()
{
    QTest::addColumn<bool>("other_page_shown");
    QTest::newRow("items on the page shown") << false;
    QTest::newRow("items on another page") << true;
}

void TestSignaturePlacement::both_selections_act_on_their_own_items()
{
    QFETCH(bool, other_page_shown);

    WindowSession session;
    QVERIFY(session.open_letter(2));
    PDFLayoutTest &window = session.window;
    // The signature has to come before the text: adding text leaves the signature selected, but
    // placing a signature would drop the text selection.
    session.stroke(QPoint(0, 0), QPoint(239, 119));
    QTest::mouseClick(window.add_signature_button, Qt::LeftButton);
    window.text_input->setText(QStringLiteral("Hello"));
    QTest::mouseClick(window.add_text_button, Qt::LeftButton);
    QCOMPARE(window.selected_signature, 0);
    QCOMPARE(window.selected_text, 0);
    // Turning the page keeps both selections, so the controls stay enabled and go on to change
    // items that are not in view, without turning back to their page.
    if (other_page_shown)
        session.show_page(1);
    QVERIFY(window.delete_text_button->isEnabled());
    QVERIFY(window.delete_signature_button->isEnabled());

    window.text_size->setValue(20);
    QCOMPARE(window.text_items[0].size, 20);
    QCOMPARE(window.signatures[0].height, 24.0);

    window.signature_size->setValue(48);
    QCOMPARE(window.signatures[0].height, 48.0);
    QCOMPARE(window.signatures[0].width, 96.0);
    QCOMPARE(window.text_items[0].size, 20);

    QTest::mouseClick(window.delete_text_button, Qt::LeftButton);
    QVERIFY(window.text_items.isEmpty());
    QCOMPARE(window.selected_text, -1);
    QCOMPARE(window.signatures.size(), 1);
    QCOMPARE(window.selected_signature, 0);

    QTest::mouseClick(window.delete_signature_button, Qt::LeftButton);
    QVERIFY(window.signatures.isEmpty());
    QCOMPARE(window.selected_signature, -1);
    QCOMPARE(window.page_number, other_page_shown ? 1 : 0);
}

namespace {

// Counts exact matches only, so pixels blended by antialiasing are left out and callers compare
// against loose lower limits. QRect's bottom() and right() are the last row and column inside the
// area, hence the <= in both loops. The area must lie within the image.
int count_colour(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

int count_not_white(const QImage &image, const QRect &area)
{
    return area.width() * area.height() - count_colour(image, area, Qt::white);
}

} // namespace

void TestSignaturePlacement::page_shows_the_signature_and_its_frame()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    session.show_at(1.0);
    session.stroke(QPoint(0, 60), QPoint(239, 60));
    window.draw_signature();
    // The widest possible box makes the frame's top edge run across the whole page, which gives
    // plenty of dashes to count.
    window.signature_size->setValue(40);
    // 40 × 240 / 11 = 872.7 > 612: 612 wide, 28.05 high, centred at y 396.
    const QRectF box(window.signatures[0].x, window.signatures[0].y, window.signatures[0].width,
                     window.signatures[0].height);
    QCOMPARE(box, QRectF(0, 381.975, 612, 28.05));
    const QColor frame(QStringLiteral("#7C3AED"));

    QImage shown = window.page_view->grab().toImage();
    QCOMPARE(shown.size(), QSize(612, 792));
    // Ink across the middle of the box, the dashed frame on its top edge.
    QVERIFY(count_not_white(shown, QRect(100, 390, 400, 12)) > 400);
    QVERIFY(count_colour(shown, QRect(0, 381, 612, 2), frame) > 100);

    // Clicking elsewhere drops the frame but keeps the signature.
    session.click(QPoint(300, 700));
    shown = window.page_view->grab().toImage();
    QCOMPARE(count_colour(shown, QRect(0, 381, 612, 2), frame), 0);
    QVERIFY(count_not_white(shown, QRect(100, 390, 400, 12)) > 400);

    // A stamp on top of it, selected, with its own frame.
    window.text_input->setText(QStringLiteral("Hello"));
    window.add_text();
    shown = window.page_view->grab().toImage();
    QVERIFY(count_colour(shown, QRect(270, 360, 100, 50), frame) > 20);

    window.delete_text();
    // The click cleared the selection, so it is set by hand before deleting. With both items gone,
    // the band around the old box must be pure white.
    window.selected_signature = 0;
    window.delete_signature();
    shown = window.page_view->grab().toImage();
    QCOMPARE(count_not_white(shown, QRect(0, 370, 612, 50)), 0);
}

// A placed signature holds its own image, so emptying the pad leaves it and its selection alone.
// The next attempt to place finds no drawing, asks for one and adds nothing.
void TestSignaturePlacement::clear_button_empties_only_the_pad()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    session.stroke(QPoint(0, 0), QPoint(239, 119));
    window.draw_signature();
    QVERIFY(window.clear_signature_button->isEnabled());

    QTest::mouseClick(window.clear_signature_button, Qt::LeftButton);

    QVERIFY(window.signature_canvas->strokes.isEmpty());
    QCOMPARE(window.signatures.size(), 1);
    QCOMPARE(window.selected_signature, 0);
    window.draw_signature();
    QCOMPARE(session.fake->calls_of(QStringLiteral("information")).size(), 1);
    QCOMPARE(window.signatures.size(), 1);
}

// A click on the pad, placed with "Add Signature": the signature's image has
// ink and the page shows it inside the signature's box.
void TestSignaturePlacement::a_click_on_the_pad_places_a_visible_signature()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    session.show_at(1.0);
    QWindow *handle = window.windowHandle();
    // The pad's point is mapped to window coordinates because the events go through the window.
    // Press and release share one point, so the stroke has no length.
    const QPoint at = window.signature_canvas->mapTo(&window, QPoint(120, 60));
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
    QTest::mouseClick(window.add_signature_button, Qt::LeftButton);

    QCOMPARE(window.signatures.size(), 1);
    const SignatureItem &item = window.signatures.first();
    int opaque = 0;
    // More than half opaque is required, so a faint antialiased edge alone would not pass.
    for (int y = 0; y < item.image.height(); ++y)
        for (int x = 0; x < item.image.width(); ++x)
            opaque += qAlpha(item.image.pixel(x, y)) > 128;
    QVERIFY2(opaque > 0, "the placed image is transparent");

    // On the white page: dark pixels inside the box, away from its dashed
    // selection frame.
    const QImage page = window.page_view->grab().toImage();
    // The inset is needed because the frame's violet, #7C3AED, has a lightness of about 147 and
    // would pass the limit of 160 used below, so the frame alone could satisfy the test.
    const QRect box = QRectF(item.x, item.y, item.width, item.height).toAlignedRect().adjusted(2, 2, -2, -2);
    int dark = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            dark += page.pixelColor(x, y).lightness() < 160;
    QVERIFY2(dark > 0, "the placed signature does not show on the page");
}

QTEST_MAIN(TestSignaturePlacement)
#include "tst_signature_placement.moc"
