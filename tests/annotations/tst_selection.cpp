// Selecting and dragging stamps and signatures with real mouse events on the
// page view.

#include "window_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

// The tests press, move and release at pixels of the page view, then read the window's indexes,
// drag flags and records. Records are kept in page points, so a pixel is divided by the scale
// before it is compared with them. Each test has its own session, and many put records straight
// into the lists to get exact positions.
class TestSelection : public QObject
{
    Q_OBJECT

private slots:
    void stamp_hit_box_edges_data();
    void stamp_hit_box_edges();
    void smallest_stamp_has_minimum_hit_width();
    void signature_edges_belong_to_it_data();
    void signature_edges_belong_to_it();
    void precedence_data();
    void precedence();
    void selecting_a_stamp_fills_the_field_and_slider();
    void selecting_a_signature_sets_its_slider_data();
    void selecting_a_signature_sets_its_slider();
    void press_on_empty_space_clears_both();
    void drag_keeps_the_grab_offset();
    void dragged_stamp_stays_on_the_page_data();
    void dragged_stamp_stays_on_the_page();
    void stamp_wider_than_the_page_stays_at_zero();
    void dragged_signature_stays_on_the_page_data();
    void dragged_signature_stays_on_the_page();
    void press_and_release_without_move_moves_nothing();
    void without_a_document_presses_are_ignored();
};

void TestSelection::stamp_hit_box_edges_data()
{
    // Pixels are in the view's own coordinates. At scale 2.0 they are halved to get page points,
    // so (558, 750) is the same corner (279, 375) as in the first row.
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<bool>("hit");
    // "Hello" at 16 on (284, 396): box 279..341 across, 375..402 down.
    QTest::newRow("1.0 top-left corner") << 1.0 << QPoint(279, 375) << true;
    // The right and bottom edges belong to the box as well: 341 and 402 hit, 342 and 403 miss.
    QTest::newRow("1.0 bottom-right corner") << 1.0 << QPoint(341, 402) << true;
    QTest::newRow("1.0 just left") << 1.0 << QPoint(278, 390) << false;
    QTest::newRow("1.0 just right") << 1.0 << QPoint(342, 390) << false;
    QTest::newRow("1.0 just above") << 1.0 << QPoint(300, 374) << false;
    QTest::newRow("1.0 just below") << 1.0 << QPoint(300, 403) << false;
    QTest::newRow("2.0 top-left corner") << 2.0 << QPoint(558, 750) << true;
    QTest::newRow("2.0 bottom-right corner") << 2.0 << QPoint(682, 804) << true;
    // 557 / 2 is 278.5, half a point outside the box. Rounding it up to 279 would turn the miss
    // into a hit.
    QTest::newRow("2.0 half a point left") << 2.0 << QPoint(557, 780) << false;
    // 805 / 2 is 402.5. Cutting it down to 402 would wrongly hit the bottom edge.
    QTest::newRow("2.0 half a point below") << 2.0 << QPoint(600, 805) << false;
}

void TestSelection::stamp_hit_box_edges()
{
    QFETCH(double, scale);
    QFETCH(QPoint, pixel);
    QFETCH(bool, hit);

    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_input->setText(QStringLiteral("Hello"));
    window.add_text();
    // The pixels of the data rows are worked out from this position. If stamps were placed
    // elsewhere, these two checks would say so before any row fails at its edge.
    QCOMPARE(window.text_items[0].x, 284.0);
    QCOMPARE(window.text_items[0].y, 396.0);
    session.show_at(scale);
    // Makes sure the view took the requested scale. With another one the pixels would stand for
    // other points.
    QCOMPARE(window.render_scale, scale);

    session.press(pixel);
    QCOMPARE(window.selected_text, hit ? 0 : -1);
    // A press that hits selects the stamp and begins a drag at once, even before the pointer
    // moves.
    QCOMPARE(window.dragging_text, hit);
    QCOMPARE(window.delete_text_button->isEnabled(), hit);
    // Sent after a miss too, where the release has no drag to end.
    session.release(pixel);
    QVERIFY(!window.dragging_text);
}

void TestSelection::smallest_stamp_has_minimum_hit_width()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    // One letter at size 6 is 3.6 points wide by the width rule of the drag bounds (1 × 6 × 0.6),
    // hard to hit with a mouse. The box still reaches from 95 to 125.
    window.text_items << session.stamp(QStringLiteral("I"), 6, 100, 100);
    session.show_at(1.0);

    // Misses and hits alternate, so each hit starts with nothing selected, and the miss at 94 also
    // has to drop the selection made at 125.
    session.click(QPoint(126, 100));
    QCOMPARE(window.selected_text, -1);
    session.click(QPoint(125, 100));
    QCOMPARE(window.selected_text, 0);
    session.click(QPoint(94, 100));
    QCOMPARE(window.selected_text, -1);
    // The top-left corner of the box: 5 points left of the stamp's start and 11 above its
    // baseline.
    session.click(QPoint(95, 89));
    QCOMPARE(window.selected_text, 0);
}

void TestSelection::signature_edges_belong_to_it_data()
{
    // At scale 2 the signature covers the pixels 200 to 296 across and 400 to 448 down, with the
    // edges included. Pixel 297 is 148.5 points, just past the right edge at 148.
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<bool>("hit");
    // The signature at (100, 200), 48 × 24, at scale 2.
    QTest::newRow("top-left corner") << QPoint(200, 400) << true;
    QTest::newRow("right edge") << QPoint(296, 420) << true;
    QTest::newRow("bottom edge") << QPoint(240, 448) << true;
    QTest::newRow("just right") << QPoint(297, 420) << false;
    QTest::newRow("just below") << QPoint(240, 449) << false;
    QTest::newRow("just left") << QPoint(199, 420) << false;
}

void TestSelection::signature_edges_belong_to_it()
{
    QFETCH(QPoint, pixel);
    QFETCH(bool, hit);

    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.signatures << session.signature(100, 200, 48, 24);
    session.show_at(2.0);

    session.press(pixel);
    // The first signature in the list is index 0, and -1 stands for no selection.
    QCOMPARE(window.selected_signature, hit ? 0 : -1);
    QCOMPARE(window.dragging_signature, hit);
    QCOMPARE(window.delete_signature_button->isEnabled(), hit);
    session.release(pixel);
}

void TestSelection::precedence_data()
{
    // What lies on the page, in list order; the press is at (110, 110).
    QTest::addColumn<QList<int>>("signature_pages");
    // Each number puts one record on that page, counted from 0, and page 0 is the one shown. The
    // last two columns are the expected list indexes, with -1 for none.
    QTest::addColumn<QList<int>>("stamp_pages");
    QTest::addColumn<int>("signature");
    QTest::addColumn<int>("stamp");

    QTest::newRow("signature under a stamp wins") << QList<int>{0} << QList<int>{0} << 0 << -1;
    // Stamps and signatures are kept in separate lists with no common order, so the kind decides
    // first. The list order matters only within one kind.
    QTest::newRow("stamp added before the signature still loses") << QList<int>{0} << QList<int>{0, 0} << 0 << -1;
    QTest::newRow("later signature wins") << QList<int>{0, 0, 0} << QList<int>{} << 2 << -1;
    QTest::newRow("later stamp wins") << QList<int>{} << QList<int>{0, 0} << -1 << 1;
    QTest::newRow("signature on another page is never hit") << QList<int>{1} << QList<int>{0} << -1 << 0;
    // The last signature has index 1 but lies on the other page. The search has to pass over it
    // and settle on index 0 instead of simply taking the end of the list.
    QTest::newRow("latest on this page wins") << QList<int>{0, 1} << QList<int>{} << 0 << -1;
    QTest::newRow("stamp on another page is never hit") << QList<int>{} << QList<int>{0, 1} << -1 << 0;
    QTest::newRow("nothing on this page") << QList<int>{1} << QList<int>{1} << -1 << -1;
}

void TestSelection::precedence()
{
    QFETCH(QList<int>, signature_pages);
    QFETCH(QList<int>, stamp_pages);
    QFETCH(int, signature);
    QFETCH(int, stamp);

    WindowSession session;
    QVERIFY(session.open_letter(2));
    PDFLayoutTest &window = session.window;
    // The signatures cover 100 to 148 across and 100 to 124 down, and the stamps start at x 100
    // with their baseline at 115. The press at (110, 110) is inside both.
    for (int page : signature_pages)
        window.signatures << session.signature(100, 100, 48, 24, page);
    for (int page : stamp_pages)
        window.text_items << session.stamp(QStringLiteral("Stamp"), 16, 100, 115, page);
    // Both kinds selected beforehand, as after placing a signature and adding a text.
    window.selected_signature = window.signatures.isEmpty() ? -1 : 0;
    // With index 0 selected in each filled list, the press has to clear the losing kind and not
    // just set the winning one.
    window.selected_text = window.text_items.isEmpty() ? -1 : 0;
    session.show_at(1.0);

    session.press(QPoint(110, 110));
    QCOMPARE(window.selected_signature, signature);
    QCOMPARE(window.selected_text, stamp);
    QCOMPARE(window.dragging_signature, signature >= 0);
    QCOMPARE(window.dragging_text, stamp >= 0);
    session.release(QPoint(110, 110));
    // The release ends the drag but keeps the selection, which the buttons and sliders go on
    // using.
    QVERIFY(!window.dragging_signature);
    QVERIFY(!window.dragging_text);
    QCOMPARE(window.selected_signature, signature);
    QCOMPARE(window.selected_text, stamp);
}

void TestSelection::selecting_a_stamp_fills_the_field_and_slider()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_items << session.stamp(QStringLiteral("Approved"), 30, 100, 200);
    session.show_at(1.0);
    // Different from the stamp's text, so the comparison below can succeed only if the click
    // filled the field.
    window.text_input->setText(QStringLiteral("something else"));
    // Created just before the click, so it counts nothing from the setup.
    QSignalSpy changes(window.text_size, &QSlider::valueChanged);

    session.click(QPoint(120, 190));

    QCOMPARE(window.selected_text, 0);
    QCOMPARE(window.text_input->text(), QStringLiteral("Approved"));
    QCOMPARE(window.text_size->value(), 30);
    QCOMPARE(window.text_size_value->text(), QStringLiteral("30"));
    QCOMPARE(changes.count(), 0); // set with its signals blocked
    QCOMPARE(window.text_items[0].size, 30);
}

void TestSelection::selecting_a_signature_sets_its_slider_data()
{
    // The slider holds whole numbers while a signature's height can be a fraction, so slider and
    // label show a rounded value.
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("label");
    QTest::newRow("16.83 shows 17") << 16.83 << 17 << QStringLiteral("17");
    // The half goes down to 24 here, where qRound() would give 25.
    QTest::newRow("24.5 shows 24") << 24.5 << 24 << QStringLiteral("24");
    // The slider cannot go below its minimum of 6, so it stops there, while the label still shows
    // the rounded height of 4.
    QTest::newRow("4.125 shows 6 and 4") << 4.125 << 6 << QStringLiteral("4");
}

void TestSelection::selecting_a_signature_sets_its_slider()
{
    QFETCH(double, height);
    QFETCH(int, slider);
    QFETCH(QString, label);

    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.signatures << session.signature(100, 100, height * 2, height);
    session.show_at(1.0);
    QSignalSpy changes(window.signature_size, &QSlider::valueChanged);

    // One point inside the corner, which also hits the smallest signature of 8.25 × 4.125.
    session.click(QPoint(101, 101));

    QCOMPARE(window.selected_signature, 0);
    QCOMPARE(window.signature_size->value(), slider);
    QCOMPARE(window.signature_size_value->text(), label);
    // A signal from the slider would look like a resize by the user and could write the rounded
    // value back, turning 16.83 into 17.
    QCOMPARE(changes.count(), 0);
    // The signature keeps its exact size.
    QCOMPARE(window.signatures[0].height, height);
    QCOMPARE(window.signatures[0].width, height * 2);
}

void TestSelection::press_on_empty_space_clears_both()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.signatures << session.signature(100, 100, 48, 24);
    window.text_items << session.stamp(QStringLiteral("Stamp"), 20, 300, 300);
    window.selected_signature = 0;
    window.selected_text = 0;
    window.text_input->setText(QStringLiteral("typed"));
    window.text_size->setValue(40);
    // The text slider was moved with its signals on and a stamp selected, which can resize the
    // stamp, so its size is set back to 20.
    window.text_items[0].size = 20;
    // Blocking the signals keeps the signature at 24 while its slider goes to 50. The label then
    // has to be set by hand. Slider and record differ on purpose, so a control that was reset
    // would be noticed.
    window.signature_size->blockSignals(true);
    window.signature_size->setValue(50);
    window.signature_size->blockSignals(false);
    window.signature_size_value->setText(QStringLiteral("50"));
    session.show_at(1.0);
    // Without this the later check for a disabled button would prove nothing.
    QVERIFY(window.delete_signature_button->isEnabled());

    session.click(QPoint(500, 700));

    QCOMPARE(window.selected_signature, -1);
    QCOMPARE(window.selected_text, -1);
    QVERIFY(!window.dragging_signature);
    QVERIFY(!window.dragging_text);
    // Re-rendered: the controls follow the empty selections.
    QVERIFY(!window.delete_signature_button->isEnabled());
    QVERIFY(!window.delete_text_button->isEnabled());
    // Clearing the selection disables the buttons but leaves the typed text and the slider
    // positions as they were.
    QCOMPARE(window.text_input->text(), QStringLiteral("typed"));
    QCOMPARE(window.text_size->value(), 40);
    QCOMPARE(window.signature_size->value(), 50);
    QCOMPARE(window.signature_size_value->text(), QStringLiteral("50"));
}

void TestSelection::drag_keeps_the_grab_offset()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_items << session.stamp(QStringLiteral("Hello"), 16, 284, 396);
    window.signatures << session.signature(100, 100, 48, 24);
    session.show_at(2.0);

    // Grab the stamp 6 points right of its start and 1 above its baseline.
    session.press(QPoint(580, 790));
    QVERIFY(window.dragging_text);
    // The press is at (290, 395) in page points, and the offset is that minus the stamp's position
    // (284, 396).
    QCOMPARE(window.drag_offset, QPointF(6, -1));
    session.move(QPoint(590, 790));
    // The pointer at 295 minus the offset of 6 gives 289. Without the offset the stamp would jump
    // so that its start lay under the pointer.
    QCOMPARE(window.text_items[0].x, 289.0);
    QCOMPARE(window.text_items[0].y, 396.0);
    session.move(QPoint(575, 811));
    // Half points survive at scale 2: 575 / 2 is 287.5, less 6 gives 281.5, and 811 / 2 is 405.5,
    // plus 1 gives 406.5.
    QCOMPARE(window.text_items[0].x, 281.5);
    QCOMPARE(window.text_items[0].y, 406.5);
    session.release(QPoint(575, 811));
    // After the release a move changes nothing.
    window.text_mouse_move(QPoint(700, 700));
    QCOMPARE(window.text_items[0].x, 281.5);

    // The same for a signature, grabbed 10 × 5 points into it.
    session.press(QPoint(220, 210));
    QVERIFY(window.dragging_signature);
    // The press at (110, 105) less the corner (100, 100). Signatures keep this in a field of their
    // own, apart from the offset of the stamps.
    QCOMPARE(window.signature_drag_offset, QPointF(10, 5));
    session.move(QPoint(230, 200));
    // The pointer is now at (115, 100), and taking off the offset (10, 5) gives (105, 95).
    QCOMPARE(window.signatures[0].x, 105.0);
    QCOMPARE(window.signatures[0].y, 95.0);
    QCOMPARE(window.signatures[0].width, 48.0);
    QCOMPARE(window.signatures[0].height, 24.0);
    session.release(QPoint(230, 200));
    // Dragging the signature must leave the stamp where its own drag ended.
    QCOMPARE(window.text_items[0].x, 281.5);
}

void TestSelection::dragged_stamp_stays_on_the_page_data()
{
    // The right bound is the page width less the text width: 612 - 5 × 16 × 0.6 = 564. The
    // baseline may not go above 16, one text size below the top edge, so the letters stay on the
    // page.
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPointF>("expected");
    // "Hello" at 16 grabbed at its baseline start (284, 396), scale 1:
    // x stays within 0..564, y within 16..792.
    QTest::newRow("far right and below") << QPoint(2000, 2000) << QPointF(564, 792);
    QTest::newRow("far left and above") << QPoint(-300, -300) << QPointF(0, 16);
    QTest::newRow("upper bounds exactly") << QPoint(564, 792) << QPointF(564, 792);
    // x is 1 and not 0, so this row shows that a value just inside the bound is left alone, while
    // y sits exactly on its bound.
    QTest::newRow("lower bounds exactly") << QPoint(1, 16) << QPointF(1, 16);
    QTest::newRow("inside") << QPoint(100, 50) << QPointF(100, 50);
}

void TestSelection::dragged_stamp_stays_on_the_page()
{
    QFETCH(QPoint, to);
    QFETCH(QPointF, expected);

    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_input->setText(QStringLiteral("Hello"));
    window.add_text();
    session.show_at(1.0);

    // Grabbed exactly at its position the stamp has an offset of (0, 0), so the target pixel is
    // also the position it would take without any bounds.
    session.press(QPoint(284, 396));
    session.move(to);
    QCOMPARE(window.text_items[0].x, expected.x());
    QCOMPARE(window.text_items[0].y, expected.y());
    // Positions are not accumulated: back at the grab point, back in place.
    session.move(QPoint(284, 396));
    QCOMPARE(window.text_items[0].x, 284.0);
    QCOMPARE(window.text_items[0].y, 396.0);
    session.release(QPoint(284, 396));
}

void TestSelection::stamp_wider_than_the_page_stays_at_zero()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    // 80 × 16 × 0.6 = 768 > 612.
    window.text_input->setText(QString(80, QLatin1Char('M')));
    window.add_text();
    // A new stamp this wide starts at 8, but a drag has its own lower bound of 0, and the first
    // move takes it there.
    QCOMPARE(window.text_items[0].x, 8.0);
    session.show_at(1.0);

    session.press(QPoint(20, 396));
    // The right bound would be 612 - 768 = -156, below the left one. The left bound has to win, or
    // the stamp would be pushed off the page to the left. The targets go both ways, and x is 0
    // after each.
    for (const QPoint &to : {QPoint(300, 396), QPoint(30, 300), QPoint(-50, 396), QPoint(900, 500)}) {
        session.move(to);
        QCOMPARE(window.text_items[0].x, 0.0);
    }
    // The height of the page is not exceeded, so y still follows the pointer down to 500.
    QCOMPARE(window.text_items[0].y, 500.0);
    session.release(QPoint(900, 500));
}

void TestSelection::dragged_signature_stays_on_the_page_data()
{
    // The far corner of the signature decides its upper bounds: 612 - 48 = 564 across and 792 - 24
    // = 768 down.
    QTest::addColumn<double>("page_height");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPointF>("expected");
    // A 48 × 24 signature at (100, 100) grabbed at its corner, scale 1.
    QTest::newRow("far right and below") << 792.0 << QPoint(2000, 2000) << QPointF(564, 768);
    QTest::newRow("far left and above") << 792.0 << QPoint(-50, -50) << QPointF(0, 0);
    QTest::newRow("inside") << 792.0 << QPoint(300, 400) << QPointF(300, 400);
    // Taller than a 20-point page: y is held at 0.
    QTest::newRow("taller than the page") << 20.0 << QPoint(300, 10) << QPointF(300, 0);
}

void TestSelection::dragged_signature_stays_on_the_page()
{
    QFETCH(double, page_height);
    QFETCH(QPoint, to);
    QFETCH(QPointF, expected);

    WindowSession session;
    fixtures::Page page;
    // Only the height is changed. The page keeps its default width, on which the expected 564
    // rests.
    page.height = page_height;
    QVERIFY(session.open({page}));
    PDFLayoutTest &window = session.window;
    // On the low page y 100 would lie below the foot, so the signature starts at the top there and
    // the press follows it to y 1.
    window.signatures << session.signature(100, page_height > 100 ? 100 : 0, 48, 24);
    session.show_at(1.0);

    session.press(QPoint(100, page_height > 100 ? 100 : 1));
    // If the press missed, the moves would do nothing, and the position check would blame the
    // bounds.
    QVERIFY(window.dragging_signature);
    session.move(to);
    QCOMPARE(window.signatures[0].x, expected.x());
    QCOMPARE(window.signatures[0].y, expected.y());
    session.release(to);
}

void TestSelection::press_and_release_without_move_moves_nothing()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    // The fractions would show it if the press or the release wrote a position rounded to whole
    // pixels.
    window.text_items << session.stamp(QStringLiteral("Hello"), 16, 284.25, 396.75);
    session.show_at(1.0);

    session.click(QPoint(300, 390));
    QCOMPARE(window.selected_text, 0);
    QCOMPARE(window.text_items[0].x, 284.25);
    QCOMPARE(window.text_items[0].y, 396.75);
    QVERIFY(!window.dragging_text);
}

void TestSelection::without_a_document_presses_are_ignored()
{
    // No document is opened in this session, so the records and flags below are set by hand.
    WindowSession session;
    PDFLayoutTest &window = session.window;
    window.text_items << session.stamp(QStringLiteral("Hello"), 16, 100, 100);
    // Acts as if a drag were going on. Without the flag the move would do nothing anyway, and the
    // test would not show that the missing document is what stops it.
    window.dragging_text = true;
    window.selected_text = 0;

    // The handlers are called directly, so their behaviour does not depend on the view passing the
    // events on.
    window.text_mouse_press(QPoint(100, 100));
    window.text_mouse_move(QPoint(200, 200));
    QVERIFY(window.dragging_text); // a press without a document leaves the flags
    QCOMPARE(window.text_items[0].x, 100.0);
    // Unlike the press and the move, the release works without a document, so a drag flag cannot
    // stay set after the button goes up.
    window.text_mouse_release(QPoint(200, 200));
    QVERIFY(!window.dragging_text);
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
