// The window's keys, each sent as a real key event to the widget that has the
// focus: the shortcuts that reach the handlers of the buttons, the page keys
// and the keys that act on the selection; text fields keep Home, End, Delete
// and Return for themselves. Ctrl+wheel over the page zooms.

#include "annotations/window_session.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

namespace {

// "empty": no document. Otherwise a five-page letter document shown fitted
// to the width on page 3, scrolled to its top, and then:
//   "bottom": scrolled to the bottom of page 3; "last_bottom": page 5, bottom;
//   "manual": at "100%"; "searched": "Page" found, at hit 1/5 (page 1);
//   "searched_twice": then Next, at hit 2/5;
//   "stamped": a selected stamp and an unselected signature on page 3;
//   "signed": a stamp and a selected signature; "both": both selected.
bool prepare(WindowSession &s, const QString &setup)
{
    PDFLayoutTest &w = s.window;
    // The cast is unchecked and relies on the session having put a FakePrompts into the window.
    // Print is set to be declined before any key is sent, so the Ctrl+P row is about the dialog
    // being asked for, which probe() counts.
    static_cast<FakePrompts *>(w.prompts.get())->accept_print = false;
    // Both waits return false on a timeout. They are needed because QApplication::focusWidget()
    // names a widget only while its window is active, and keys() compares against it before it
    // sends a key.
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    QApplication::setActiveWindow(&w);
    if (!QTest::qWaitForWindowActive(&w))
        return false;
    // Leaves only after the window is active, so rows without a document still get a real focus
    // widget.
    if (setup == QLatin1String("empty"))
        return true;
    QList<fixtures::Page> pages;
    // Each page carries its own "Page N", so a search for "Page" has one hit per page: hit 1/5 is
    // on page 1 and hit 5/5 on page 5. The rows that expect "2/5 page 2" depend on this.
    for (int i = 1; i <= 5; ++i) {
        fixtures::Page page;
        page.texts << fixtures::Text{72, 72, 12, QStringLiteral("Page %1").arg(i)};
        pages << page;
    }
    // Opening is itself recorded as one "open" call. That is why loaded rows expect "open 1" even
    // when the key opens nothing.
    if (!s.open(pages))
        return false;
    // Page indexes count from 0: 4 is page 5 and 2 is page 3. where() and probe() add the 1 back.
    s.show_page(setup == QLatin1String("last_bottom") ? 4 : 2);
    // Lets pending layout work run first, so that the scroll range read next belongs to the page
    // just shown.
    QCoreApplication::processEvents();
    QScrollBar *bar = w.scroll->verticalScrollBar();
    // Without a range, top and bottom would be the same value and where() would answer "top" for
    // both, which would make the position rows meaningless.
    if (bar->maximum() <= bar->minimum())
        return false;  // the page must be taller than the page area
    // The suffix test matches "bottom" as well as "last_bottom"; each other setup starts at the
    // top.
    bar->setValue(setup.endsWith(QLatin1String("bottom")) ? bar->maximum() : bar->minimum());
    // Entry 2 of the selector gives manual mode at 1.0. The zoom rows count from there: one step
    // of 0.25 up is 1.25, one down is 0.75.
    if (setup == QLatin1String("manual"))
        w.view_selector->setCurrentIndex(2);
    // The prefix covers both search setups. Searching leaves page 3 for the page of the hit, so
    // these setups do not end where show_page() put them.
    if (setup.startsWith(QLatin1String("searched"))) {
        w.find_input->setText(QStringLiteral("Page"));
        w.find_text();
        if (setup == QLatin1String("searched_twice"))
            w.find_next();
        QCoreApplication::processEvents();
    }
    // The items go straight into the window's lists, bypassing its buttons. The last argument, 2,
    // is the page index of page 3, the page on show.
    if (setup == QLatin1String("stamped") || setup == QLatin1String("signed") || setup == QLatin1String("both")) {
        w.text_items << s.stamp(QStringLiteral("Approved"), 16, 100, 100, 2);
        w.signatures << s.signature(100, 300, 80, 40, 2);
        // The selections are list indexes, with -1 for none. "stamped" gives 0 and -1, "signed"
        // gives -1 and 0, and "both" gives 0 and 0.
        w.selected_text = setup == QLatin1String("signed") ? -1 : 0;
        w.selected_signature = setup == QLatin1String("stamped") ? -1 : 0;
        // The lists and the selection were changed directly, so the page has to be drawn again
        // explicitly.
        w.render_page();
    }
    return true;
}

// "find_input", "text_input", "scroll", "open_button"; a line edit may be
// given a text and a cursor position: "text_input:abc@3".
QWidget *focus(PDFLayoutTest &w, const QString &wanted)
{
    // For "text_input:abc@3" this yields "text_input". A string without a colon is returned whole,
    // so plain names take the same path.
    const QString name = wanted.section(QLatin1Char(':'), 0, 0);
    // The casts give the branches one common type, which the conditional operator needs. A name
    // that matches none of the three falls through to the open button.
    QWidget *target = name == QLatin1String("find_input")   ? static_cast<QWidget *>(w.find_input)
                      : name == QLatin1String("text_input") ? static_cast<QWidget *>(w.text_input)
                      : name == QLatin1String("scroll")     ? static_cast<QWidget *>(w.scroll)
                                                             : static_cast<QWidget *>(w.open_button);
    if (wanted.contains(QLatin1Char(':'))) {
        // Unchecked, so a row may use the colon form only with find_input or text_input.
        auto *edit = static_cast<QLineEdit *>(target);
        const QString rest = wanted.section(QLatin1Char(':'), 1);
        // The text comes before the cursor, because setText() moves the cursor to the end. In
        // "abc@3" the text is "abc" and the position 3; a missing number converts to 0.
        edit->setText(rest.section(QLatin1Char('@'), 0, 0));
        edit->setCursorPosition(rest.section(QLatin1Char('@'), 1).toInt());
    }
    // The reason matters for line edits: focus by Tab or by a shortcut would select the whole
    // text, and Delete would then remove all of it instead of the one character that a row
    // expects.
    target->setFocus(Qt::OtherFocusReason);
    return target;
}

// Describes the scroll position as text, such as "page 3 bottom". Only the exact ends of the range
// count as top or bottom; one pixel short of either is "between", so the page-key rows demand full
// travel. The top is tested first and therefore wins when the page does not scroll.
QString where(PDFLayoutTest &w)
{
    const QScrollBar *bar = w.scroll->verticalScrollBar();
    const QString at = bar->value() == bar->minimum()   ? QStringLiteral("top")
                       : bar->value() == bar->maximum() ? QStringLiteral("bottom")
                                                        : QStringLiteral("between");
    return QStringLiteral("page %1 %2").arg(w.page_number + 1).arg(at);
}

// Turns one aspect of the window's state into a string, so that a single "expected" column serves
// differing checks. A misspelt name returns "unknown probe ...", which fails the comparison and
// shows the name in the message.
QString probe(WindowSession &s, const QString &what)
{
    PDFLayoutTest &w = s.window;
    // The counts cover the session from its start, including the open done by prepare(). Ctrl+O on
    // a loaded window is therefore the second call.
    if (what == QLatin1String("dialogs")) {
        return QStringLiteral("open %1 save %2 print %3")
            .arg(s.fake->calls_of(QStringLiteral("open")).size())
            .arg(s.fake->calls_of(QStringLiteral("save")).size())
            .arg(s.fake->calls_of(QStringLiteral("print")).size());
    }
    if (what == QLatin1String("focus")) {
        // May be null when nothing has the focus; that also reads as "elsewhere".
        QWidget *f = QApplication::focusWidget();
        return f == w.find_input ? QStringLiteral("find_input")
               : f == w.text_input ? QStringLiteral("text_input")
                                   : QStringLiteral("elsewhere");
    }
    // The status text is put in unchanged. Before any search it is empty, which leaves the leading
    // space in the expected " page 1".
    if (what == QLatin1String("hit"))
        return QStringLiteral("%1 page %2").arg(w.find_status->text()).arg(w.page_number + 1);
    if (what == QLatin1String("zoom")) {
        const char *mode = w.view_mode == ViewMode::width ? "width" : w.view_mode == ViewMode::page ? "page" : "manual";
        // The number is written in its short form, so 1.0 appears as "1" and 1.25 as "1.25". The
        // expected strings follow that.
        return QStringLiteral("%1 %2 selector %3").arg(QLatin1String(mode)).arg(w.zoom).arg(w.view_selector->currentIndex());
    }
    if (what == QLatin1String("position"))
        return where(w);
    if (what == QLatin1String("items")) {
        return QStringLiteral("texts %1 signatures %2 selected %3 %4")
            .arg(w.text_items.size())
            .arg(w.signatures.size())
            .arg(w.selected_text)
            .arg(w.selected_signature);
    }
    // The field's name is the suffix: "edit find_input" reads the search field, anything else the
    // stamp field. Page position and item count are included to show that a key kept by the field
    // did not also move the page or delete an item.
    if (what.startsWith(QLatin1String("edit"))) {
        QLineEdit *edit = what.endsWith(QLatin1String("find_input")) ? w.find_input : w.text_input;
        return QStringLiteral("%1@%2 %3 items %4")
            .arg(edit->text())
            .arg(edit->cursorPosition())
            .arg(where(w))
            .arg(w.text_items.size() + w.signatures.size());
    }
    return QStringLiteral("unknown probe ") + what;
}

} // namespace

class TestShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void ctrl_wheel_zooms_data();
    void ctrl_wheel_zooms();
};

// One row per key press. "setup" goes to prepare(), "focused" to focus() and "what" to probe(), so
// a new row must use names those functions know. Key and modifiers travel as plain ints and are
// cast back to the Qt types in keys().
void TestShortcuts::keys_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");

    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;

    // Rows without a document focus the stamp field, because the search field is disabled then and
    // a disabled widget cannot take the focus.
    QTest::newRow("Ctrl+O opens, also without a document")
        << "empty" << "text_input" << int(Qt::Key_O) << ctrl << "dialogs" << "open 1 save 0 print 0";
    QTest::newRow("Ctrl+O from the search field")
        << "default" << "find_input" << int(Qt::Key_O) << ctrl << "dialogs" << "open 2 save 0 print 0";
    QTest::newRow("Ctrl+S saves") << "default" << "scroll" << int(Qt::Key_S) << ctrl << "dialogs"
                                  << "open 1 save 1 print 0";
    QTest::newRow("Ctrl+S without a document does nothing")
        << "empty" << "text_input" << int(Qt::Key_S) << ctrl << "dialogs" << "open 0 save 0 print 0";
    QTest::newRow("Ctrl+P prints") << "default" << "open_button" << int(Qt::Key_P) << ctrl << "dialogs"
                                   << "open 1 save 0 print 1";
    QTest::newRow("Ctrl+P without a document does nothing")
        << "empty" << "text_input" << int(Qt::Key_P) << ctrl << "dialogs" << "open 0 save 0 print 0";
    QTest::newRow("Ctrl+F focuses the search field")
        << "default" << "text_input" << int(Qt::Key_F) << ctrl << "focus" << "find_input";
    QTest::newRow("Ctrl+F without a document leaves the focus")
        << "empty" << "text_input" << int(Qt::Key_F) << ctrl << "focus" << "text_input";

    // No search has run yet, so F3 has to start one. It shows hit 1 on page 1 although the view
    // was on page 3.
    QTest::newRow("F3 searches and shows the first hit")
        << "default" << "find_input:Page@4" << int(Qt::Key_F3) << none << "hit" << "1/5 page 1";
    QTest::newRow("F3 goes to the next hit") << "searched" << "scroll" << int(Qt::Key_F3) << none << "hit"
                                             << "2/5 page 2";
    QTest::newRow("Return in the search field goes to the next hit")
        << "searched" << "find_input" << int(Qt::Key_Return) << none << "hit" << "2/5 page 2";
    // One step back from hit 1 of 5 goes round to hit 5.
    QTest::newRow("Shift+F3 wraps back to the last hit")
        << "searched" << "scroll" << int(Qt::Key_F3) << shift << "hit" << "5/5 page 5";
    QTest::newRow("Shift+F3 steps back") << "searched_twice" << "scroll" << int(Qt::Key_F3) << shift << "hit"
                                         << "1/5 page 1";
    // Direction plays no part when the search has not run: the result is the first hit, not the
    // last.
    QTest::newRow("Shift+F3 searches first and shows the first hit")
        << "default" << "find_input:Page@4" << int(Qt::Key_F3) << shift << "hit" << "1/5 page 1";
    QTest::newRow("Shift+F3 in the search field") << "searched" << "find_input" << int(Qt::Key_F3) << shift << "hit"
                                                  << "5/5 page 5";
    QTest::newRow("F3 without a document does nothing") << "empty" << "text_input" << int(Qt::Key_F3) << none
                                                         << "hit" << " page 1";

    QTest::newRow("Ctrl+plus zooms in") << "manual" << "scroll" << int(Qt::Key_Plus) << ctrl << "zoom"
                                        << "manual 1.25 selector 2";
    QTest::newRow("Ctrl+= zooms in") << "manual" << "scroll" << int(Qt::Key_Equal) << ctrl << "zoom"
                                     << "manual 1.25 selector 2";
    QTest::newRow("Ctrl+minus zooms out") << "manual" << "find_input" << int(Qt::Key_Minus) << ctrl << "zoom"
                                          << "manual 0.75 selector 2";
    // The "~" stands for a number that is known only at run time; keys() fills it in from the
    // scale in use before the key.
    QTest::newRow("Ctrl+minus from fit width switches to manual")
        << "default" << "scroll" << int(Qt::Key_Minus) << ctrl << "zoom" << "manual ~ selector 2";
    QTest::newRow("Ctrl+0 back to fit width") << "manual" << "scroll" << int(Qt::Key_0) << ctrl << "zoom"
                                              << "width 1 selector 0";
    QTest::newRow("Ctrl+plus without a document does nothing")
        << "empty" << "text_input" << int(Qt::Key_Plus) << ctrl << "zoom" << "width 1 selector 0";

    // A single press has to cover the page's whole scroll range, since a shorter step would read
    // "between".
    QTest::newRow("PageDown scrolls within the page") << "default" << "scroll" << int(Qt::Key_PageDown) << none
                                                      << "position" << "page 3 bottom";
    QTest::newRow("PageDown at the bottom goes to the next page's top")
        << "bottom" << "scroll" << int(Qt::Key_PageDown) << none << "position" << "page 4 top";
    QTest::newRow("PageDown from a button") << "bottom" << "open_button" << int(Qt::Key_PageDown) << none
                                            << "position" << "page 4 top";
    QTest::newRow("PageDown from the search field") << "bottom" << "find_input" << int(Qt::Key_PageDown) << none
                                                    << "position" << "page 4 top";
    // There is no page to go on to, so the view must neither wrap round nor jump to the top.
    QTest::newRow("PageDown at the end of the last page stays")
        << "last_bottom" << "scroll" << int(Qt::Key_PageDown) << none << "position" << "page 5 bottom";
    QTest::newRow("PageUp scrolls within the page") << "bottom" << "scroll" << int(Qt::Key_PageUp) << none
                                                    << "position" << "page 3 top";
    // Going back lands at the bottom of the previous page, the mirror image of PageDown landing at
    // the top of the next.
    QTest::newRow("PageUp at the top goes to the previous page's bottom")
        << "default" << "scroll" << int(Qt::Key_PageUp) << none << "position" << "page 2 bottom";

    QTest::newRow("Home goes to the first page") << "default" << "scroll" << int(Qt::Key_Home) << none
                                                 << "position" << "page 1 top";
    QTest::newRow("End goes to the last page") << "default" << "open_button" << int(Qt::Key_End) << none
                                               << "position" << "page 5 top";
    // The cursor moves from 3 to 0 while the page stays at 3; had the window taken Home, the
    // position would read page 1.
    QTest::newRow("Home in the stamp field moves its cursor")
        << "default" << "text_input:abc@3" << int(Qt::Key_Home) << none << "edit text_input"
        << "abc@0 page 3 top items 0";
    QTest::newRow("End in the search field moves its cursor")
        << "default" << "find_input:Page@0" << int(Qt::Key_End) << none << "edit find_input"
        << "Page@4 page 3 top items 0";

    QTest::newRow("Delete removes the selected stamp") << "stamped" << "scroll" << int(Qt::Key_Delete) << none
                                                       << "items" << "texts 0 signatures 1 selected -1 -1";
    QTest::newRow("Delete removes the selected signature") << "signed" << "open_button" << int(Qt::Key_Delete)
                                                           << none << "items" << "texts 1 signatures 0 selected -1 -1";
    // With both selected the stamp goes first. The signature survives and keeps its selection,
    // index 0, so a second Delete could still reach it.
    QTest::newRow("Delete with both selected removes the stamp")
        << "both" << "scroll" << int(Qt::Key_Delete) << none << "items" << "texts 0 signatures 1 selected -1 0";
    // Two items remain although the stamp is selected: the field used the key on its own text,
    // turning "abc" into "bc".
    QTest::newRow("Delete in the stamp field deletes a character")
        << "stamped" << "text_input:abc@0" << int(Qt::Key_Delete) << none << "edit text_input"
        << "bc@0 page 3 top items 2";
    // Escape only deselects, so both items stay. Unlike Home or Delete it acts on the window even
    // from a text field, as the next two rows check.
    QTest::newRow("Escape clears the selection") << "both" << "scroll" << int(Qt::Key_Escape) << none << "items"
                                                 << "texts 1 signatures 1 selected -1 -1";
    QTest::newRow("Escape from the search field clears the selection")
        << "both" << "find_input" << int(Qt::Key_Escape) << none << "items" << "texts 1 signatures 1 selected -1 -1";
    QTest::newRow("Escape from the stamp field clears the selection")
        << "both" << "text_input:abc@1" << int(Qt::Key_Escape) << none << "items" << "texts 1 signatures 1 selected -1 -1";
    QTest::newRow("Escape from a button clears the selection")
        << "both" << "open_button" << int(Qt::Key_Escape) << none << "items" << "texts 1 signatures 1 selected -1 -1";
}

void TestShortcuts::keys()
{
    QFETCH(QString, setup);
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, what);
    QFETCH(QString, expected);

    // A new session for each row, so selection, search and zoom never carry over from one row to
    // the next.
    WindowSession s;
    QVERIFY(prepare(s, setup));
    QWidget *target = focus(s.window, focused);
    // A widget that cannot take the focus fails here, before the key is sent, rather than giving a
    // misleading result afterwards.
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // Must be read before the key, which changes the scale.
    const double scale_before = s.window.render_scale;

    // QTest offers the press to the shortcuts before it delivers the event to the widget, and a
    // focused text field can claim the key for itself in that step. This is how one call covers
    // both window shortcuts and keys that fields keep.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();

    // "~": the zoom step from the fitted scale, which depends on the page area.
    if (expected.contains(QLatin1Char('~'))) {
        // One step down, rounded to two decimals. A fitted scale of 1.372 gives 1.122, then 112.2,
        // rounded to 112, and so 1.12.
        const double step = std::round((scale_before - 0.25) * 100) / 100;
        expected.replace(QLatin1Char('~'), QString::number(step));
    }
    QCOMPARE(probe(s, what), expected);
}

// A delta of 120 is one notch of an ordinary wheel. Loaded rows start in manual mode at 1.0, so
// the expected zoom is 1.0 plus 0.25 for each full notch up.
void TestShortcuts::ctrl_wheel_zooms_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QList<int>>("notches");   // angle deltas, in order
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("manual");

    QTest::newRow("one notch up zooms in") << true << QList<int>{120} << int(Qt::ControlModifier) << 1.25 << true;
    QTest::newRow("one notch down zooms out") << true << QList<int>{-120} << int(Qt::ControlModifier) << 0.75
                                              << true;
    // 60 and 60 add up to one notch, so the remainder has to be kept between events.
    QTest::newRow("two half notches make one step")
        << true << QList<int>{60, 60} << int(Qt::ControlModifier) << 1.25 << true;
    QTest::newRow("half a notch does nothing yet") << true << QList<int>{60} << int(Qt::ControlModifier) << 1.0
                                                   << true;
    QTest::newRow("three notches up") << true << QList<int>{120, 120, 120} << int(Qt::ControlModifier) << 1.75
                                      << true;
    QTest::newRow("without Ctrl the wheel scrolls") << true << QList<int>{-120} << int(Qt::NoModifier) << 1.0
                                                    << true;
    // The view stays in its initial fitted mode, which is why "manual" is false here alone.
    QTest::newRow("without a document nothing") << false << QList<int>{120} << int(Qt::ControlModifier) << 1.0
                                                << false;
}

void TestShortcuts::ctrl_wheel_zooms()
{
    QFETCH(bool, loaded);
    QFETCH(QList<int>, notches);
    QFETCH(int, modifiers);
    QFETCH(double, zoom);
    QFETCH(bool, manual);

    WindowSession s;
    QVERIFY(prepare(s, loaded ? QStringLiteral("manual") : QStringLiteral("empty")));
    PDFLayoutTest &w = s.window;
    QScrollBar *bar = w.scroll->verticalScrollBar();
    const int scrolled_before = bar->value();
    // Sent where a wheel over the page arrives once the page view, which
    // takes no wheel, has passed it on: the page area's viewport.
    QWidget *viewport = w.scroll->viewport();
    // The event needs viewport coordinates, so a point 20 pixels inside the page view is mapped
    // into them.
    const QPoint at = w.page_view->mapTo(viewport, QPoint(20, 20));
    // The deltas of a row go to the same window one after another; this is what lets two halves
    // make a step.
    for (int delta : notches) {
        // The pixel delta is left null, so only the angle delta carries the movement.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
        // sendEvent() returns after the event has been handled, so the zoom can be compared
        // without running the event loop.
        QApplication::sendEvent(viewport, &wheel);
    }
    QCOMPARE(w.zoom, zoom);
    QCOMPARE(w.view_mode == ViewMode::manual, manual);
    // prepare() left the bar at its minimum, so a downward notch has room to move it, and the
    // value must grow.
    if (loaded && !(modifiers & Qt::ControlModifier))
        QVERIFY(bar->value() > scrolled_before);
}

QTEST_MAIN(TestShortcuts)
#include "tst_shortcuts.moc"
