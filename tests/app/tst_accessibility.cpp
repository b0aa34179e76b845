// What assistive technology reads, through Qt's accessibility interface:
// every control, field, slider, the signature pad and the page view has a
// name, the symbol buttons are named for what they do, and the page view's
// description follows the page and zoom shown.

#include "annotations/window_session.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QtTest>

namespace {

// Reads names and descriptions through Qt's accessibility interface, as a screen reader would, and
// compares them with the expected wording. One table of rows checks single widgets: member() turns
// a row's widget name into a pointer and accessible() fetches the text. Two further tests open a
// document first, because the page view's description and the set of enabled controls depend on
// it. A new control needs an entry in member() before a row can name it.
QWidget *member(PDFLayoutTest &w, const QString &name)
{
    // The table is built on each call because the pointers belong to the window passed in, and
    // each row creates a new window.
    const QHash<QString, QWidget *> members = {
        {"open_button", w.open_button},
        {"save_button", w.save_button},
        {"print_button", w.print_button},
        {"view_selector", w.view_selector},
        {"minus_button", w.minus_button},
        {"plus_button", w.plus_button},
        {"prev_button", w.prev_button},
        {"next_button", w.next_button},
        {"find_input", w.find_input},
        {"find_button", w.find_button},
        {"scroll", w.scroll},
        {"find_next_button", w.find_next_button},
        {"page_view", w.page_view},
        {"text_input", w.text_input},
        {"text_size", w.text_size},
        {"add_text_button", w.add_text_button},
        {"delete_text_button", w.delete_text_button},
        {"signature_canvas", w.signature_canvas},
        {"clear_signature_button", w.clear_signature_button},
        {"add_signature_button", w.add_signature_button},
        {"signature_size", w.signature_size},
        {"delete_signature_button", w.delete_signature_button},
        {"zoom_info", w.zoom_info},
        {"page_info", w.page_info},
        {"find_status", w.find_status},
    };
    // An unknown name gives a null pointer, which names() reports before using it.
    return members.value(name);
}

QString accessible(QWidget *widget, QAccessible::Text which)
{
    // Qt keeps ownership of the returned interface, so it is not deleted here. The result is null
    // when there is no interface for the widget.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    // The placeholder makes a failed comparison say why, where an empty string would look like a
    // missing name.
    return face ? face->text(which) : QStringLiteral("(no interface)");
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void page_view_description_follows_the_render();
    void every_tab_stop_is_named();
};

void TestAccessibility::names_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("which");  // QAccessible::Name unless the row says otherwise

    // The role is cast to int because the column was added as int; Qt Test insists that the
    // streamed type matches the column's.
    QTest::newRow("open_button") << "open_button" << "Open PDF" << int(QAccessible::Name);
    QTest::newRow("save_button") << "save_button" << "Save PDF" << int(QAccessible::Name);
    QTest::newRow("print_button") << "print_button" << "Print PDF" << int(QAccessible::Name);
    // Qt on Linux names a selector by its current entry; what it chooses is
    // its description.
    QTest::newRow("view_selector description") << "view_selector" << "PDF viewing mode"
                                               << int(QAccessible::Description);
    QTest::newRow("minus_button, not its symbol") << "minus_button" << "Zoom out" << int(QAccessible::Name);
    QTest::newRow("plus_button, not its symbol") << "plus_button" << "Zoom in" << int(QAccessible::Name);
    QTest::newRow("prev_button, not its symbol") << "prev_button" << "Previous page" << int(QAccessible::Name);
    QTest::newRow("next_button, not its symbol") << "next_button" << "Next page" << int(QAccessible::Name);
    QTest::newRow("find_input") << "find_input" << "Find text" << int(QAccessible::Name);
    QTest::newRow("find_button") << "find_button" << "Find" << int(QAccessible::Name);
    QTest::newRow("find_next_button") << "find_next_button" << "Next match" << int(QAccessible::Name);
    QTest::newRow("page area, a Tab stop") << "scroll" << "Page area" << int(QAccessible::Name);
    QTest::newRow("page_view") << "page_view" << "Page view" << int(QAccessible::Name);
    QTest::newRow("text_input") << "text_input" << "Stamp text" << int(QAccessible::Name);
    QTest::newRow("text_size slider") << "text_size" << "Text size" << int(QAccessible::Name);
    QTest::newRow("add_text_button") << "add_text_button" << "Add Text" << int(QAccessible::Name);
    QTest::newRow("delete_text_button") << "delete_text_button" << "Delete Selected" << int(QAccessible::Name);
    QTest::newRow("signature pad") << "signature_canvas" << "Signature pad" << int(QAccessible::Name);
    QTest::newRow("clear_signature_button") << "clear_signature_button" << "Clear signature pad" << int(QAccessible::Name);
    QTest::newRow("add_signature_button") << "add_signature_button" << "Add Signature" << int(QAccessible::Name);
    QTest::newRow("signature_size slider") << "signature_size" << "Signature size" << int(QAccessible::Name);
    QTest::newRow("delete_signature_button") << "delete_signature_button" << "Delete Signature" << int(QAccessible::Name);
    // The labels are read by what they show.
    QTest::newRow("zoom_info reads its value") << "zoom_info" << "100%" << int(QAccessible::Name);
    // These two values hold only while no document is open, which is the state names() tests in.
    QTest::newRow("page_info reads its value") << "page_info" << "No PDF" << int(QAccessible::Name);
}

void TestAccessibility::names()
{
    QFETCH(QString, widget);
    QFETCH(QString, name);
    QFETCH(int, which);
    // The window is neither shown nor given a document: the names have to be there from
    // construction.
    PDFLayoutTest window;
    QWidget *target = member(window, widget);
    QVERIFY(target);
    QCOMPARE(accessible(target, QAccessible::Text(which)), name);
}

void TestAccessibility::page_view_description_follows_the_render()
{
    WindowSession s;
    PDFLayoutTest &w = s.window;
    // This is read before any document is opened, so the text must be set at the start and not
    // just by a render.
    QCOMPARE(accessible(w.page_view, QAccessible::Description), QStringLiteral("No document open"));
    QVERIFY(s.open_letter(5));
    // The scale is taken from the zoom label because a fitted scale depends on the window's size
    // and cannot be written down here.
    QCOMPARE(accessible(w.page_view, QAccessible::Description),
             QStringLiteral("Page 1 of 5, %1").arg(w.zoom_info->text()));
    // Without this, a description stuck at "100%" could pass the check above.
    QVERIFY(w.zoom_info->text() != QLatin1String("100%"));  // a fitted scale

    // The argument is a step, not a page number: one forward from page 1 gives the "Page 2"
    // expected below.
    w.change_page(1);
    // The mode is changed before zooming so that one press of plus ends at a known 125%, whatever
    // scale the fit had chosen.
    w.view_selector->setCurrentIndex(2);
    QTest::mouseClick(w.plus_button, Qt::LeftButton);
    QCOMPARE(accessible(w.page_view, QAccessible::Description), QStringLiteral("Page 2 of 5, 125%"));
    // Moving on a page changes only the first half of the description; the zoom of 125% carries
    // over.
    QTest::mouseClick(w.next_button, Qt::LeftButton);
    QCOMPARE(accessible(w.page_view, QAccessible::Description), QStringLiteral("Page 3 of 5, 125%"));
}

// A screen reader says nothing for a focus stop without a name: every widget
// Tab reaches has one (a label's text counts, as it is the label's name).
void TestAccessibility::every_tab_stop_is_named()
{
    WindowSession s;
    QVERIFY(s.open_letter(2));  // every control enabled that a document enables
    QStringList unnamed;
    // findChildren searches the whole tree, so inner widgets that Qt creates inside composite
    // controls are checked too.
    for (QWidget *widget : s.window.findChildren<QWidget *>()) {
        // TabFocus is tested as a bit because StrongFocus and WheelFocus contain it, while
        // ClickFocus does not. isVisibleTo asks whether the widget would show along with the
        // window, so a hidden panel's children are skipped.
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || !widget->isVisibleTo(&s.window))
            continue;
        // A name made only of spaces is as silent as an empty one, hence the trimming.
        if (accessible(widget, QAccessible::Name).trimmed().isEmpty())
            unnamed << QStringLiteral("%1 '%2'").arg(QLatin1String(widget->metaObject()->className()), widget->objectName());
    }
    // Failures are gathered first, so one run lists every unnamed widget by class and object name.
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
