// Undo and redo of the stamps and signatures, and the arrow keys that move
// them, through real key and mouse events on a shown window.

#include "window_session.h"

#include "annotations/annotation_math.h"

#include <QScrollBar>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QtTest>

namespace {

// The records as text, to compare whole states.
QString records(const PDFLayoutTest &w)
{
    // The text leaves out which record is selected, so tests that care about the selection check
    // it separately. With both lists empty the result is an empty string, which the tests compare
    // with QString().
    QStringList parts;
    // Numbers go through arg() with six significant digits, so 544.8 and 544.8000001 read the
    // same. The text of a stamp is filled in before its size and position, so it must not hold a
    // marker such as %3, or the next arg() call would fill that one too.
    for (const TextItem &item : w.text_items)
        parts << QStringLiteral("T %1 '%2' %3 (%4, %5)").arg(item.page).arg(item.text).arg(item.size).arg(item.x).arg(item.y);
    // Stamps come first and signatures after them, each in list order. A record that undo puts
    // back at another index therefore changes the text, even when its values are right.
    for (const SignatureItem &item : w.signatures)
        parts << QStringLiteral("S %1 (%2, %3) %4x%5").arg(item.page).arg(item.x).arg(item.y).arg(item.width).arg(item.height);
    return parts.join(QStringLiteral("; "));
}

bool activate(WindowSession &s)
{
    // Keyboard focus belongs to the active window: without activation focusWidget() can be null
    // and key events miss the widget a user would be typing in. The wait ends with false on a
    // timeout, which place_both passes on to its caller.
    QApplication::setActiveWindow(&s.window);
    return QTest::qWaitForWindowActive(&s.window);
}

void ctrl(PDFLayoutTest &w, Qt::Key key, Qt::KeyboardModifiers more = {})
{
    // The key goes to the focused widget, as a real one would, and to the window itself if nothing
    // has the focus. Who gets Ctrl+Z thus depends on the focus, so a test that has used a field or
    // a slider focuses the page area first. The extra modifier turns Ctrl+Z into Ctrl+Shift+Z.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, key, Qt::ControlModifier | more);
}

// A stamp "Undo me" at size 16 in the middle of page 1, and a signature
// drawn on the pad and placed, both through their buttons; the stamp is
// selected last. The page is shown at 100 %.
bool place_both(WindowSession &s)
{
    PDFLayoutTest &w = s.window;
    // Two pages, because some tests go to the second one while the records stay on the first. The
    // window is activated before the records are placed, so the focus works from then on.
    if (!s.open_letter(2) || !activate(s))
        return false;
    // At 100 % one page point is one pixel of the view, which lets the tests use the coordinates
    // of a record directly as mouse positions.
    s.show_at(1.0);
    // The stroke has to be on the pad before draw_signature() places it.
    s.stroke(QPoint(20, 20), QPoint(200, 90));
    w.draw_signature();
    w.text_input->setText(QStringLiteral("Undo me"));
    // The stamp goes in second, so it is the newest step: the first undo takes the stamp away and
    // the next one the signature. Several tests count on this order.
    w.add_text();
    return w.text_items.size() == 1 && w.signatures.size() == 1;
}

// A point of the stamp beside the signature, which lies over its middle (a
// press on both picks the signature).
QPoint on_stamp_only(const PDFLayoutTest &w)
{
    // Needs both records in place and the page at 100 %. The point lies about 4 pixels right of
    // the signature and 5 above the stamp's baseline: a signature ending at x 331.7 and a baseline
    // at 396 give (335, 391).
    const SignatureItem &signature = w.signatures[0];
    const TextItem &stamp = w.text_items[0];
    return QPoint(int(signature.x + signature.width) + 4, int(stamp.y - 5));
}

} // namespace

// Qt Test runs the private slots as test functions and calls the one ending in _data first to fill
// the table. Each test builds its own WindowSession, so no record, step or selection passes from
// one test or row to the next.
class TestEdits : public QObject
{
    Q_OBJECT

private slots:
    void each_change_is_one_step_data();
    void each_change_is_one_step();
    void undo_goes_back_step_by_step();
    void undo_shows_the_page_of_the_change();
    void a_new_change_drops_what_was_undone();
    void save_marks_the_steps_clean_data();
    void save_marks_the_steps_clean();
    void opening_another_document_forgets_the_steps();
    void undo_waits_for_the_end_of_a_drag();
    void ctrl_z_in_a_text_field_undoes_its_typing();
    void arrows_move_the_selection_data();
    void arrows_move_the_selection();
    void arrows_stop_at_the_drag_bounds_data();
    void arrows_stop_at_the_drag_bounds();
    void arrows_scroll_without_a_selection_on_the_page();
};

// Each change, made with the pointer, a key or a slider, then undone with
// Ctrl+Z and redone with Ctrl+Shift+Z and Ctrl+Y: one step each, however many
// pointer moves or slider values it took.
void TestEdits::each_change_is_one_step_data()
{
    // The text picks the branch in each_change_is_one_step() and has to match it letter for
    // letter. A misspelt one makes no change and fails at the comparison of the states before and
    // after.
    QTest::addColumn<QString>("change");
    QTest::newRow("add a stamp") << "add stamp";
    QTest::newRow("delete the stamp with the button") << "delete stamp";
    QTest::newRow("delete the signature with Delete") << "delete signature";
    QTest::newRow("drag the stamp through several moves") << "drag stamp";
    QTest::newRow("drag the signature through several moves") << "drag signature";
    // A held slider and a slider moved by a key are separate rows: the first has a press and a
    // release around its values, the second has neither and still has to make its step.
    QTest::newRow("text size slider held through three values") << "hold text size";
    QTest::newRow("text size slider by a key") << "key text size";
    QTest::newRow("signature size slider held through three values") << "hold signature size";
    QTest::newRow("add a signature") << "add signature";
}

void TestEdits::each_change_is_one_step()
{
    QFETCH(QString, change);
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    const TextItem stamp = w.text_items[0];
    const SignatureItem signature = w.signatures[0];
    const QPoint on_stamp = on_stamp_only(w);
    // Guards the geometry: if the signature reached past the stamp's box, the press would miss the
    // stamp and the drag row would fail for a reason that is hard to see.
    QVERIFY(stamp_hit_box(stamp).contains(on_stamp));
    const QPoint on_signature(int(signature.x + signature.width / 2), int(signature.y + signature.height / 2));
    const QString before = records(w);
    // Placing the two records has already put steps on the stack, so the test compares with this
    // count and not with a fixed number.
    const int steps = w.undo_stack.count();

    if (change == QLatin1String("add stamp")) {
        w.text_input->setText(QStringLiteral("Second"));
        QTest::mouseClick(w.add_text_button, Qt::LeftButton);
    } else if (change == QLatin1String("delete stamp")) {
        // No click on the page is needed first, since place_both leaves the stamp selected.
        QTest::mouseClick(w.delete_text_button, Qt::LeftButton);
    } else if (change == QLatin1String("delete signature")) {
        // Delete would take the stamp that place_both left selected, so the signature is clicked
        // first. The focus then goes to the page area, which handles the key.
        s.click(on_signature);
        w.scroll->setFocus();
        QTest::keyClick(w.scroll, Qt::Key_Delete);
    } else if (change == QLatin1String("drag stamp") || change == QLatin1String("drag signature")) {
        const QPoint from = change == QLatin1String("drag stamp") ? on_stamp : on_signature;
        s.press(from);
        // Five moves lead to an offset of (35, 15), and the release comes at that same point, so
        // it adds no distance. A step for each move would raise the count by five where one is
        // expected.
        for (int i = 1; i <= 5; ++i)
            s.move(from + QPoint(7 * i, 3 * i));
        s.release(from + QPoint(35, 15));
    } else if (change == QLatin1String("hold text size") || change == QLatin1String("hold signature size")) {
        // The slider acts on the selected signature, so that one is clicked first. For the text
        // size the stamp is selected already.
        if (change == QLatin1String("hold signature size"))
            s.click(on_signature);
        QSlider *slider = change == QLatin1String("hold text size") ? w.text_size : w.signature_size;
        // setSliderDown() sends the pressed and released signals that a mouse would cause. The
        // values 30, 34 and 40 between them have to end up as one step, so a single undo goes back
        // to the size before the press and not to 34.
        slider->setSliderDown(true);
        for (int value : {30, 34, 40})
            slider->setValue(value);
        slider->setSliderDown(false);
    } else if (change == QLatin1String("key text size")) {
        w.text_size->setFocus();
        QTest::keyClick(w.text_size, Qt::Key_PageUp);
    } else if (change == QLatin1String("add signature")) {
        QTest::mouseClick(w.add_signature_button, Qt::LeftButton);
    }
    const QString after = records(w);
    // Shows that the change did something. Otherwise the undo below would be compared with a state
    // that never differed.
    QVERIFY2(after != before, qPrintable(after));
    QCOMPARE(w.undo_stack.count(), steps + 1);

    // Takes the focus off the field, button or slider used above. In a line edit Ctrl+Z would undo
    // typing and leave the records alone.
    w.scroll->setFocus();
    ctrl(w, Qt::Key_Z);
    QCOMPARE(records(w), before);
    ctrl(w, Qt::Key_Z, Qt::ShiftModifier);
    QCOMPARE(records(w), after);
    // The second undo brings back the state from which Ctrl+Y is tried, and shows that a step
    // redone once can still be undone.
    ctrl(w, Qt::Key_Z);
    QCOMPARE(records(w), before);
    ctrl(w, Qt::Key_Y);
    QCOMPARE(records(w), after);
}

void TestEdits::undo_goes_back_step_by_step()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    const QString both = records(w);
    // This is the third step on the stack, after placing the signature and adding the stamp. The
    // undos below take them back in reverse: the deletion, the stamp, the signature.
    QTest::keyClick(w.scroll, Qt::Key_Delete);  // the stamp
    QCOMPARE(w.text_items.size(), 0);

    ctrl(w, Qt::Key_Z);
    QCOMPARE(records(w), both);
    QCOMPARE(w.selected_text, 0);  // the stamp is back and selected
    QVERIFY(w.delete_text_button->isEnabled());
    ctrl(w, Qt::Key_Z);
    QCOMPARE(w.text_items.size(), 0);
    QCOMPARE(w.signatures.size(), 1);
    // The index must go back to -1 together with the stamp. A 0 left behind would point into an
    // empty list.
    QCOMPARE(w.selected_text, -1);
    ctrl(w, Qt::Key_Z);
    QCOMPARE(records(w), QString());
    QCOMPARE(w.selected_signature, -1);
    QVERIFY(!w.delete_signature_button->isEnabled());
    // Three undos lead back to the state after opening, where there is nothing to save, although
    // the steps are still there to be redone.
    QVERIFY(!w.has_unsaved_work());
    ctrl(w, Qt::Key_Z);  // nothing left to undo
    QCOMPARE(records(w), QString());

    // The three redos place the signature, add the stamp and delete it again, which leaves no
    // stamp and one signature.
    for (int i = 0; i < 3; ++i)
        ctrl(w, Qt::Key_Y);
    QCOMPARE(w.text_items.size(), 0);
    QCOMPARE(w.signatures.size(), 1);
    ctrl(w, Qt::Key_Y);  // nothing left to redo
    QCOMPARE(w.signatures.size(), 1);
}

void TestEdits::undo_shows_the_page_of_the_change()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    QTest::keyClick(w.scroll, Qt::Key_Delete);
    // The deletion happened on page 1 and the view now shows page 2. An undo that stayed there
    // would bring the stamp back out of sight.
    w.change_page(1);
    QCOMPARE(w.page_info->text(), QStringLiteral("2/2"));
    ctrl(w, Qt::Key_Z);
    QCOMPARE(w.page_info->text(), QStringLiteral("1/2"));
    QCOMPARE(w.text_items.size(), 1);
}

void TestEdits::a_new_change_drops_what_was_undone()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    // One undo removes the stamp and leaves its step waiting to be redone. The signature stays.
    ctrl(w, Qt::Key_Z);  // the stamp
    w.text_input->setText(QStringLiteral("Other"));
    // A new step on the stack discards the undone one, so the Ctrl+Y that follows finds nothing to
    // redo. If the old step had survived, "Undo me" would come back beside "Other".
    w.add_text();
    ctrl(w, Qt::Key_Y);
    QCOMPARE(w.text_items.size(), 1);
    QCOMPARE(w.text_items[0].text, QStringLiteral("Other"));
}

// A save writes the records into the pages and empties the lists: the stack is
// clean there and keeps its steps, but none before the save is undone, since
// its record is now page content. The question before dropping work is asked
// exactly when the stack is not clean.
void TestEdits::save_marks_the_steps_clean_data()
{
    // The words "add", "undo" and "redo", separated by spaces, are carried out from left to right
    // after the save. The other two columns hold what is expected at the end.
    QTest::addColumn<QString>("after_save");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<int>("stamps");
    QTest::newRow("nothing more") << "" << false << 0;
    QTest::newRow("undo does not reach before the save") << "undo" << false << 0;
    QTest::newRow("a new stamp") << "add" << true << 1;
    // The undo takes back the stamp added after the save and arrives at the clean point again, so
    // nothing counts as unsaved.
    QTest::newRow("a new stamp undone") << "add undo" << false << 0;
    QTest::newRow("a new stamp undone and redone") << "add undo redo" << true << 1;
}

void TestEdits::save_marks_the_steps_clean()
{
    QFETCH(QString, after_save);
    QFETCH(bool, unsaved);
    QFETCH(int, stamps);
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    QVERIFY(w.has_unsaved_work());
    const int steps = w.undo_stack.count();
    // The file name is queued before save_pdf() runs, because the fake answers the file question
    // from this list during the call.
    s.fake->save_answers << s.dir.filePath(QStringLiteral("saved.pdf"));
    w.save_pdf();
    QCOMPARE(w.current_filename, s.dir.filePath(QStringLiteral("saved.pdf")));
    QVERIFY(w.undo_stack.isClean());
    // The save does not clear the stack. Together with isClean() this shows that the clean mark
    // moved to the newest step while the earlier ones stayed.
    QCOMPARE(w.undo_stack.count(), steps);
    QVERIFY(!w.has_unsaved_work());

    for (const QString &step : after_save.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("undo")) {
            ctrl(w, Qt::Key_Z);
        } else if (step == QLatin1String("redo")) {
            ctrl(w, Qt::Key_Y);
        } else {
            // Any word other than "undo" and "redo" lands here and adds a stamp.
            w.text_input->setText(QStringLiteral("After"));
            w.add_text();
        }
    }
    QCOMPARE(w.has_unsaved_work(), unsaved);
    // Counts stamps added since the save. The two records of place_both are no longer in the
    // lists, and an undo that reached past the save would bring one of them back.
    QCOMPARE(w.text_items.size(), stamps);
    QCOMPARE(w.signatures.size(), 0);

    // Queued for each row, though the question may not come up. If it does, cancel keeps the
    // window open, so being visible and having unsaved work must agree. Otherwise the window
    // closes without asking.
    s.fake->unsaved_answers << Prompts::UnsavedAnswer::cancel;
    w.close();
    QCOMPARE(s.fake->calls_of(QStringLiteral("unsaved")).size(), unsaved ? 1 : 0);
    QCOMPARE(w.isVisible(), unsaved);
}

void TestEdits::opening_another_document_forgets_the_steps()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    // The two placed records are unsaved, so opening another document asks first. Discard lets it
    // go on.
    s.fake->unsaved_answers << Prompts::UnsavedAnswer::discard;
    QVERIFY(s.open_letter(1));
    QCOMPARE(w.undo_stack.count(), 0);
    QVERIFY(!w.has_unsaved_work());
    // With steps of the first document still on the stack, these keys would put its stamp and
    // signature on the new one.
    ctrl(w, Qt::Key_Z);
    ctrl(w, Qt::Key_Y);
    QCOMPARE(records(w), QString());
}

void TestEdits::undo_waits_for_the_end_of_a_drag()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    const TextItem stamp = w.text_items[0];
    const QPoint at = on_stamp_only(w);
    s.press(at);
    QVERIFY(w.dragging_text);
    s.move(at + QPoint(20, 20));
    // Undoing here would remove the stamp while the pointer still holds its index.
    ctrl(w, Qt::Key_Z);  // refused: the stamp is held
    QCOMPARE(w.text_items.size(), 1);
    s.move(at + QPoint(30, 30));
    s.release(at + QPoint(30, 30));
    // The distance counts from the press and not from the previous move: offsets of 20 and then 30
    // give 30, not 50. It also shows that the refused Ctrl+Z did not break off the drag.
    QCOMPARE(w.text_items[0].x, stamp.x + 30);
    // The whole drag is one step, so a single undo returns to the position before the press and
    // does not stop at 20.
    ctrl(w, Qt::Key_Z);
    QCOMPARE(w.text_items[0].x, stamp.x);
    QCOMPARE(w.text_items[0].y, stamp.y);
}

void TestEdits::ctrl_z_in_a_text_field_undoes_its_typing()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    w.text_input->clear();
    w.text_input->setFocus();
    // The focus may arrive a little later than the call, so the test waits for it before typing.
    QTRY_COMPARE(QApplication::focusWidget(), w.text_input);
    QTest::keyClicks(w.text_input, QStringLiteral("abc"));
    QTest::keyClick(w.text_input, Qt::Key_Z, Qt::ControlModifier);
    // How much typing one undo removes is up to the line edit, so the test asks only that the text
    // has changed.
    QVERIFY(w.text_input->text() != QLatin1String("abc"));
    QCOMPARE(w.text_items.size(), 1);
    QCOMPARE(w.signatures.size(), 1);
}

// The arrow keys on the page area: 1 point, with Shift 10, one step per press.
void TestEdits::arrows_move_the_selection_data()
{
    // Keys and modifiers travel as plain integers and are cast back to their Qt types in the test.
    // The delta is in page points, with y growing downwards, so the up key has a negative one.
    QTest::addColumn<bool>("signature");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPointF>("delta");
    for (bool sig : {false, true}) {
        const char *kind = sig ? "signature" : "stamp";
        QTest::addRow("%s left", kind) << sig << int(Qt::Key_Left) << int(Qt::NoModifier) << QPointF(-1, 0);
        QTest::addRow("%s right", kind) << sig << int(Qt::Key_Right) << int(Qt::NoModifier) << QPointF(1, 0);
        QTest::addRow("%s up", kind) << sig << int(Qt::Key_Up) << int(Qt::NoModifier) << QPointF(0, -1);
        QTest::addRow("%s down", kind) << sig << int(Qt::Key_Down) << int(Qt::NoModifier) << QPointF(0, 1);
        QTest::addRow("%s Shift+left", kind) << sig << int(Qt::Key_Left) << int(Qt::ShiftModifier) << QPointF(-10, 0);
        QTest::addRow("%s Shift+down", kind) << sig << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QPointF(0, 10);
        // Arrow keys can carry the keypad modifier, as they do on macOS. It must not stop the move
        // or change its length.
        QTest::addRow("%s keypad right", kind) << sig << int(Qt::Key_Right) << int(Qt::KeypadModifier) << QPointF(1, 0);
    }
}

void TestEdits::arrows_move_the_selection()
{
    QFETCH(bool, signature);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QPointF, delta);
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    // Both kinds can be selected after place_both. Clearing the other index leaves no doubt which
    // record the keys belong to.
    if (signature)
        w.selected_text = -1;
    else
        w.selected_signature = -1;
    // The index was set directly, so the page and the controls are brought in line with it here.
    w.render_page();
    const QString before = records(w);
    // The lambda reads the lists anew on each call, so it gives the position at that moment and
    // not a stored one.
    const auto position = [&w, signature] {
        return signature ? QPointF(w.signatures[0].x, w.signatures[0].y) : QPointF(w.text_items[0].x, w.text_items[0].y);
    };
    const QPointF start = position();
    const int scrolled = w.scroll->verticalScrollBar()->value();

    w.scroll->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.scroll));
    QTest::keyClick(w.scroll, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(position(), start + delta);
    QTest::keyClick(w.scroll, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(position(), start + 2 * delta);
    QCOMPARE(w.scroll->verticalScrollBar()->value(), scrolled);  // the keys did not scroll

    // Two presses of 1 point leave two steps: the first undo stops at start + delta. If presses
    // were merged like the moves of a drag, it would jump straight to the start.
    ctrl(w, Qt::Key_Z);
    QCOMPARE(position(), start + delta);
    ctrl(w, Qt::Key_Z);
    QCOMPARE(records(w), before);
}

// At the bounds a drag keeps a record in, a press moves nothing and makes no step.
void TestEdits::arrows_stop_at_the_drag_bounds_data()
{
    // The key is pressed once from "at". Where "expected" equals "at" the record was already at
    // its bound. The rows that begin half a point away are cut short: 0.5 - 1 gives 0, and 791.5 +
    // 1 gives 792.
    QTest::addColumn<bool>("signature");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("key");
    QTest::addColumn<QPointF>("expected");
    // "Undo me" at 16: x within 0..612 - 7 × 16 × 0.6 = 544.8, y within 16..792.
    QTest::newRow("stamp at the left edge") << false << QPointF(0.5, 300) << int(Qt::Key_Left) << QPointF(0, 300);
    QTest::newRow("stamp at its right bound") << false << QPointF(544.8, 300) << int(Qt::Key_Right)
                                              << QPointF(544.8, 300);
    QTest::newRow("stamp at its top bound") << false << QPointF(100, 16) << int(Qt::Key_Up) << QPointF(100, 16);
    QTest::newRow("stamp at the page's foot") << false << QPointF(100, 791.5) << int(Qt::Key_Down)
                                              << QPointF(100, 792);
    // The signature 100 × 50: x within 0..512, y within 0..742.
    QTest::newRow("signature at the top") << true << QPointF(100, 0) << int(Qt::Key_Up) << QPointF(100, 0);
    QTest::newRow("signature near the right") << true << QPointF(511.5, 100) << int(Qt::Key_Right)
                                              << QPointF(512, 100);
    QTest::newRow("signature at the foot") << true << QPointF(100, 742) << int(Qt::Key_Down) << QPointF(100, 742);
}

void TestEdits::arrows_stop_at_the_drag_bounds()
{
    QFETCH(bool, signature);
    QFETCH(QPointF, at);
    QFETCH(int, key);
    QFETCH(QPointF, expected);
    WindowSession s;
    // The records go straight into the lists and not through the buttons, so the undo stack is
    // still empty and the step count at the end can be 0 or 1.
    QVERIFY(s.open_letter() && activate(s));
    PDFLayoutTest &w = s.window;
    if (signature) {
        w.signatures << s.signature(at.x(), at.y(), 100, 50);
        w.selected_signature = 0;
    } else {
        w.text_items << s.stamp(QStringLiteral("Undo me"), 16, at.x(), at.y());
        w.selected_text = 0;
    }
    w.render_page();
    w.scroll->setFocus();
    QTest::keyClick(w.scroll, Qt::Key(key));
    const QPointF now = signature ? QPointF(w.signatures[0].x, w.signatures[0].y)
                                  : QPointF(w.text_items[0].x, w.text_items[0].y);
    QCOMPARE(now, expected);
    // A shortened move is still a change and makes a step. Only a press that leaves the record
    // where it was makes none. QPointF compares approximately, so rounding in a bound such as
    // 544.8 does not count as a move.
    QCOMPARE(w.undo_stack.count(), now == at ? 0 : 1);
}

// With nothing selected, or the selection on another page, the arrows scroll
// the page as before.
void TestEdits::arrows_scroll_without_a_selection_on_the_page()
{
    WindowSession s;
    QVERIFY(place_both(s));
    PDFLayoutTest &w = s.window;
    // At 200 % the page is 1584 pixels tall and has something to scroll. The check on the maximum
    // keeps the test from failing merely because the page fits the window.
    s.show_at(2.0);
    QScrollBar *bar = w.scroll->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    const QString placed = records(w);
    for (const char *setup : {"none selected", "on another page"}) {
        if (QLatin1String(setup) == QLatin1String("none selected")) {
            w.clear_selection();
        } else {
            // The first pass cleared the selection, so the stamp of page 1 is selected again
            // before the view goes to page 2.
            w.selected_text = 0;
            w.change_page(1);
        }
        // Starting from the top, any movement of the bar shows as a value above 0.
        bar->setValue(0);
        w.scroll->setFocus();
        QTest::keyClick(w.scroll, Qt::Key_Down);
        QVERIFY2(bar->value() > 0, setup);
        // The selected stamp must stay in place even though its page is out of sight.
        QCOMPARE(records(w), placed);
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestEdits)
#include "tst_edits.moc"
