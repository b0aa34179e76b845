// The main window's frame: its start state, the widget tree with its texts,
// sizes, object names, tooltips and layouts, the connections the constructor
// makes, and the enabling rule update_buttons.

#include "annotations/signature_canvas.h"
#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace {

// Every widget the window keeps as a member, by member name.
QHash<QString, QWidget *> members(PDFLayoutTest &w)
{
    // The keys are the names the data tables use to pick a widget. A name without an entry here
    // makes value() return a null pointer. The row-driven tests catch that with QVERIFY, but the
    // update_buttons tests call the result directly, so each name in switched and always_enabled
    // must have an entry. The pointers are valid only while the window passed in lives, so every
    // test builds its own hash.
    return {
        {"open_button", w.open_button},
        {"save_button", w.save_button},
        {"print_button", w.print_button},
        {"view_selector", w.view_selector},
        {"minus_button", w.minus_button},
        {"zoom_info", w.zoom_info},
        {"plus_button", w.plus_button},
        {"prev_button", w.prev_button},
        {"page_info", w.page_info},
        {"next_button", w.next_button},
        {"find_input", w.find_input},
        {"find_button", w.find_button},
        {"find_next_button", w.find_next_button},
        {"find_status", w.find_status},
        {"scroll", w.scroll},
        {"page_view", w.page_view},
        {"side_panel", w.side_panel},
        {"control_card", w.control_card},
        {"text_input", w.text_input},
        {"text_size_value", w.text_size_value},
        {"text_size", w.text_size},
        {"add_text_button", w.add_text_button},
        {"delete_text_button", w.delete_text_button},
        {"signature_card", w.signature_card},
        {"signature_canvas", w.signature_canvas},
        {"clear_signature_button", w.clear_signature_button},
        {"add_signature_button", w.add_signature_button},
        {"signature_size_value", w.signature_size_value},
        {"signature_size", w.signature_size},
        {"delete_signature_button", w.delete_signature_button},
    };
}

// The sixteen controls update_buttons sets, in its order.
const QStringList switched = {
    "find_input",       "find_button",          "find_next_button",  "add_signature_button",
    "clear_signature_button", "signature_size", "delete_signature_button", "add_text_button",
    "delete_text_button", "view_selector",      "save_button",       "print_button",
    "minus_button",     "plus_button",          "prev_button",       "next_button",
};

// The controls that accept input at all times.
const QStringList always_enabled = {"open_button", "text_input", "text_size", "signature_canvas"};

// Tries the classes in turn and gives an empty string for a widget that is none of them. Rows for
// plain containers, such as side_panel, therefore expect "". A null widget also ends there, since
// qobject_cast passes null through.
QString text_of(QWidget *widget)
{
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    // For a combo box the text is the entry now chosen, so the view_selector row expects "Fit
    // Width", the entry at index 0, and not the whole list.
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    return QString();
}

// The widgets, layouts and spacers of a box layout, in order.
struct Item
{
    // Null when the entry is a nested layout or a spacer, so a test that reads it also learns
    // which kind of entry sits at that place.
    QWidget *widget = nullptr;
    // Set only for a nested box layout. A nested layout of another kind would leave this null too,
    // and the QVERIFY on it would fail.
    QBoxLayout *layout = nullptr;
    bool spacer = false;
    // The share of spare room the entry gets along the layout's direction. With 0 next to a
    // neighbour of 1, the neighbour takes all of it, as far as its size limits allow.
    int stretch = 0;
    // Empty flags mean that the widget fills its cell; the delete_signature_button check relies on
    // this.
    Qt::Alignment alignment;
};

// Flattens one level of a layout into a list; nested layouts are read by a second call on the
// entry's layout. A null layout or one that is not a box layout gives an empty list. Callers
// therefore compare the size before they index, so that a changed layout fails a check and does
// not read past the end.
QList<Item> items_of(QLayout *layout)
{
    auto *box = qobject_cast<QBoxLayout *>(layout);
    if (!box)
        return {};
    QList<Item> items;
    // itemAt only looks at an entry and leaves it in the layout, and stretch takes the same index,
    // so both describe the same entry.
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem *item = box->itemAt(i);
        // Each entry is a widget, a layout or a spacer, and the accessors for the other two kinds
        // return null. The toolbar's trailing stretch, for example, becomes null, null, true, 1.
        items.append({item->widget(), qobject_cast<QBoxLayout *>(item->layout()), item->spacerItem() != nullptr,
                      box->stretch(i), item->alignment()});
    }
    return items;
}

// QObject::receivers is protected; a pointer to it taken through a derived
// class may be applied to any QObject.
struct ReceiverCount : QObject
{
    // The signal must be written with the SIGNAL macro, because receivers expects the code
    // character the macro puts in front. A signature the object does not have also counts as 0, so
    // a row that expects 0 needs an exactly spelled signal.
    static int of(const QObject *object, const char *signal)
    {
        // The member is declared in QObject, so the pointer has a QObject type even though it is
        // named through ReceiverCount. That is why the next line can apply it to an object that is
        // no ReceiverCount.
        auto receivers = &ReceiverCount::receivers;
        return (object->*receivers)(signal);
    }
};

// The order is left, top, right, bottom, so "9,8,9,8" stands for 9 at the sides and 8 above and
// below. As text, a mismatch prints both sets of numbers.
QString margins_text(const QMargins &m)
{
    return QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a test once for each row
// of the slot with the same name plus _data. Every test builds its own PDFLayoutTest, so rows
// cannot influence each other through a window. The temporary directory is the only state they
// share.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void window_frame();
    void width_is_fixed_and_height_has_a_floor();
    void start_state_enabling_data();
    void start_state_enabling();
    void start_state_texts();
    void toolbar_widgets_data();
    void toolbar_widgets();
    void side_panel_widgets_data();
    void side_panel_widgets();
    void only_three_widgets_have_tooltips();
    void window_layouts();
    void toolbar_row_order();
    void page_area_settings();
    void side_panel_layouts();
    void connections_data();
    void connections();

    void update_buttons_with_document_data();
    void update_buttons_with_document();
    void update_buttons_after_the_document_is_gone();
    void update_buttons_leaves_the_always_enabled_controls_alone();

private:
    // Lives as long as the test object and removes itself with its files at the end, so the PDFs
    // made by one row can serve later ones.
    QTemporaryDir dir;
    QString pdf_path(int pages);
};

void TestWindow::initTestCase()
{
    // A failure here makes Qt Test skip all the tests, so none of them has to ask again whether
    // the directory exists.
    QVERIFY(dir.isValid());
}

// Returns the path of a PDF with the given number of pages and writes the file on first use. On a
// failed write it returns an empty string, because QVERIFY leaves with a bare return and cannot
// stand in a function that returns a value. Callers check for the empty path themselves.
QString TestWindow::pdf_path(int pages)
{
    // The page count is the whole key: pdf_path(12) gives pages-12.pdf each time. Tests share the
    // file, so none may change what lies at this path.
    const QString path = dir.filePath(QStringLiteral("pages-%1.pdf").arg(pages));
    if (!QFile::exists(path) && !fixtures::write_file(path, fixtures::make_numbered_pdf(pages)))
        return QString();
    return path;
}

void TestWindow::window_frame()
{
    PDFLayoutTest window;
    QCOMPARE(window.windowTitle(), QStringLiteral(" "));
    QCOMPARE(window.parent(), nullptr);
    QCOMPARE(window.size(), QSize(1024, 768));
    // Equal lower and upper limits are how Qt expresses a fixed width, so these two lines belong
    // together. The height has a lower limit only: QWIDGETSIZE_MAX is Qt's value for no upper
    // limit.
    QCOMPARE(window.minimumWidth(), 1024);
    QCOMPARE(window.maximumWidth(), 1024);
    QCOMPARE(window.minimumHeight(), 700);
    QCOMPARE(window.maximumHeight(), QWIDGETSIZE_MAX);
    // The bars are searched for and not asked for, because QMainWindow's menuBar() and statusBar()
    // create an empty bar when there is none. Calling them would make the very thing whose absence
    // is checked.
    QVERIFY(window.findChildren<QMenuBar *>().isEmpty());
    QVERIFY(window.findChildren<QStatusBar *>().isEmpty());
    QVERIFY(window.findChildren<QToolBar *>().isEmpty());
    // Without tracking, Qt sends mouse moves to the page view only while a button is held down.
    QVERIFY(!window.page_view->hasMouseTracking());

    // Every member widget lives in the window's own tree.
    const auto all = members(window);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        QVERIFY2(it.value(), qPrintable(it.key()));
        // isAncestorOf looks through every level but only within one window, so a member that had
        // become a window of its own would fail here as well. The key in the message names the
        // member, since the loop itself has no row name.
        QVERIFY2(window.isAncestorOf(it.value()), qPrintable(it.key()));
    }
}

void TestWindow::width_is_fixed_and_height_has_a_floor()
{
    PDFLayoutTest window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both numbers break a limit in one call: 1300 is above the fixed width of 1024 and 650 is
    // below the floor of 700, so the window becomes 1024 by 700.
    window.resize(1300, 650);
    QCOMPARE(window.size(), QSize(1024, 700));
    // The other way round, 800 is raised to 1024, while 1000 lies above the floor and has no
    // ceiling, so it is taken as given.
    window.resize(800, 1000);
    QCOMPARE(window.size(), QSize(1024, 1000));
}

void TestWindow::start_state_enabling_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("enabled");
    // The two lists do not overlap, which keeps the row names unique: four rows expect an enabled
    // control and sixteen a disabled one. A control added to either list is tested here without
    // further work.
    for (const QString &name : always_enabled)
        QTest::newRow(qPrintable(name)) << name << true;
    for (const QString &name : switched)
        QTest::newRow(qPrintable(name)) << name << false;
}

void TestWindow::start_state_enabling()
{
    QFETCH(QString, member);
    QFETCH(bool, enabled);
    PDFLayoutTest window;
    QWidget *widget = members(window).value(member);
    QVERIFY(widget);
    // isEnabled gives the effective state, which is also false when a parent is disabled.
    // Disabling a whole card would therefore fail the rows of its always enabled controls.
    QCOMPARE(widget->isEnabled(), enabled);
}

void TestWindow::start_state_texts()
{
    PDFLayoutTest window;
    QCOMPARE(window.page_info->text(), QStringLiteral("No PDF"));
    QCOMPARE(window.zoom_info->text(), QStringLiteral("100%"));
    QCOMPARE(window.find_status->text(), QString());
    QCOMPARE(window.find_input->text(), QString());
    QCOMPARE(window.text_input->text(), QString());
    QCOMPARE(window.view_selector->currentIndex(), 0);
    QCOMPARE(window.view_selector->currentText(), QStringLiteral("Fit Width"));
    QCOMPARE(window.page_view->text(), QStringLiteral("Open a PDF file"));
    QVERIFY(!window.page_view->has_page());
    // The size holds before the window is shown, because the label's minimum and maximum are both
    // 400 by 560; page_area_settings checks those limits.
    QCOMPARE(window.page_view->size(), QSize(400, 560));
    QCOMPARE(window.text_size->value(), 16);
    // The label repeats the slider's start value, as does the one for signatures below. Both
    // starts lie inside the slider ranges checked in side_panel_layouts: 16 in 6 to 48, and 24 in
    // 6 to 80.
    QCOMPARE(window.text_size_value->text(), QStringLiteral("16"));
    QCOMPARE(window.signature_size->value(), 24);
    QCOMPARE(window.signature_size_value->text(), QStringLiteral("24"));

    QVERIFY(!window.document);
    QCOMPARE(window.current_filename, QString());
    // Page numbers count from zero, so 0 is the first page. Whether there is a page at all depends
    // on document, not on this number.
    QCOMPARE(window.page_number, 0);
    QCOMPARE(window.zoom, 1.0);
    QCOMPARE(window.view_mode, ViewMode::width);
    QVERIFY(window.text_items.isEmpty());
    // A selection is an index into its list, so -1 stands for none; 0 would already be the first
    // record.
    QCOMPARE(window.selected_text, -1);
    QCOMPARE(window.dragging_text, false);
    QCOMPARE(window.drag_offset, QPointF(0, 0));
    QCOMPARE(window.render_scale, 1.0);
    QVERIFY(window.signatures.isEmpty());
    QCOMPARE(window.selected_signature, -1);
    QCOMPARE(window.dragging_signature, false);
    QCOMPARE(window.signature_drag_offset, QPointF(0, 0));
    QVERIFY(window.search_matches.isEmpty());
    QCOMPARE(window.search_index, -1);
}

// Width and height: a number is a fixed size, -1 means not fixed.
void TestWindow::toolbar_widgets_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("open_button") << "open_button" << "QPushButton" << "Open PDF" << "openAction" << 79 << 32 << "";
    QTest::newRow("save_button") << "save_button" << "QPushButton" << "Save PDF" << "saveAction" << 79 << 32 << "";
    QTest::newRow("print_button") << "print_button" << "QPushButton" << "Print PDF" << "printAction" << 79 << 32
                                  << "";
    QTest::newRow("view_selector") << "view_selector" << "QComboBox" << "Fit Width" << "viewMode" << 105 << 32
                                   << "PDF viewing mode";
    // The caption is the Unicode minus sign U+2212, not the hyphen on the keyboard. The two look
    // alike but compare as different strings.
    QTest::newRow("minus_button") << "minus_button" << "QPushButton" << QString(QChar(0x2212)) << "navAction" << 32
                                  << 32 << "Zoom out";
    QTest::newRow("zoom_info") << "zoom_info" << "QLabel" << "100%" << "" << 43 << -1 << "";
    QTest::newRow("plus_button") << "plus_button" << "QPushButton" << "+" << "navAction" << 32 << 32 << "Zoom in";
    // U+25C0 is the triangle that points left; next_button has its counterpart to the right,
    // U+25B6.
    QTest::newRow("prev_button") << "prev_button" << "QPushButton" << QString(QChar(0x25C0)) << "navAction" << 32
                                 << 32 << "";
    QTest::newRow("page_info") << "page_info" << "QLabel" << "No PDF" << "" << 49 << -1 << "";
    QTest::newRow("next_button") << "next_button" << "QPushButton" << QString(QChar(0x25B6)) << "navAction" << 32
                                 << 32 << "";
    // For this field 115 is an upper bound, while the widths in the other rows are lower bounds.
    // The height is -1 because only a minimum is set, and toolbar_row_order checks it.
    QTest::newRow("find_input") << "find_input" << "QLineEdit" << "" << "" << 115 << -1 << "";
    QTest::newRow("find_button") << "find_button" << "QPushButton" << "Find" << "navAction" << 48 << 32 << "";
    QTest::newRow("find_next_button") << "find_next_button" << "QPushButton" << "Next" << "navAction" << 48 << 32
                                      << "";
    QTest::newRow("find_status") << "find_status" << "QLabel" << "" << "" << 56 << -1 << "";
}

void TestWindow::toolbar_widgets()
{
    QFETCH(QString, member);
    QFETCH(QString, class_name);
    QFETCH(QString, text);
    QFETCH(QString, object_name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, tooltip);

    PDFLayoutTest window;
    QWidget *widget = members(window).value(member);
    QVERIFY(widget);
    // className names the exact class, so a subclass declared with Q_OBJECT would fail here
    // although a qobject_cast would accept it.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), class_name);
    QCOMPARE(text_of(widget), text);
    QCOMPARE(widget->objectName(), object_name);
    QCOMPARE(widget->toolTip(), tooltip);
    // A fixed width: the design's width, or more where the control's longest
    // text needs more in the interface font; the search field gives up what
    // the others take beyond the row's spare room.
    QCOMPARE(widget->maximumWidth(), widget->minimumWidth());
    // With a wide interface font open_button may grow from 79 to, say, 84 and still pass, and
    // find_input may then fall below 115 but not rise above it.
    if (member == QLatin1String("find_input"))
        QVERIFY2(widget->minimumWidth() <= width, qPrintable(QString::number(widget->minimumWidth())));
    else
        QVERIFY2(widget->minimumWidth() >= width, qPrintable(QString::number(widget->minimumWidth())));
    if (height >= 0) {
        QCOMPARE(widget->minimumHeight(), height);
        QCOMPARE(widget->maximumHeight(), height);
    } else {
        // The minimum height is left out on purpose of the table: find_input also has -1 in its
        // row and yet has a minimum of 32.
        QCOMPARE(widget->maximumHeight(), QWIDGETSIZE_MAX);
    }
}

void TestWindow::side_panel_widgets_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<QSize>("minimum");   // -1: not set
    QTest::addColumn<QSize>("maximum");   // -1: not limited

    const int none = -1;
    // The same number in both sizes means fixed: the panel is 280 wide at any height. The buttons
    // further down have 32 only in the minimum, so they may grow. The two sliders have no row
    // here; side_panel_layouts checks their ranges.
    QTest::newRow("side_panel") << "side_panel" << "" << "controlPanel" << QSize(280, none) << QSize(280, none);
    QTest::newRow("control_card") << "control_card" << "" << "controlCard" << QSize(none, none) << QSize(none, none);
    QTest::newRow("text_input") << "text_input" << "" << "" << QSize(none, 34) << QSize(none, 34);
    QTest::newRow("text_size_value") << "text_size_value" << "16" << "" << QSize(28, none) << QSize(28, none);
    QTest::newRow("add_text_button") << "add_text_button" << "Add Text" << "" << QSize(none, 32)
                                     << QSize(none, none);
    QTest::newRow("delete_text_button") << "delete_text_button" << "Delete Selected" << "" << QSize(none, 32)
                                        << QSize(none, none);
    QTest::newRow("signature_card") << "signature_card" << "" << "signatureCard" << QSize(none, none)
                                    << QSize(none, none);
    QTest::newRow("signature_canvas") << "signature_canvas" << "" << "" << QSize(240, 120) << QSize(240, 120);
    QTest::newRow("clear_signature_button") << "clear_signature_button" << "Clear" << "" << QSize(none, 32)
                                            << QSize(none, none);
    QTest::newRow("add_signature_button") << "add_signature_button" << "Add Signature" << "" << QSize(none, 32)
                                          << QSize(none, none);
    QTest::newRow("signature_size_value") << "signature_size_value" << "24" << "" << QSize(none, none)
                                          << QSize(none, none);
    QTest::newRow("delete_signature_button") << "delete_signature_button" << "Delete Signature" << ""
                                             << QSize(none, 32) << QSize(none, none);
}

void TestWindow::side_panel_widgets()
{
    QFETCH(QString, member);
    QFETCH(QString, text);
    QFETCH(QString, object_name);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);

    PDFLayoutTest window;
    QWidget *widget = members(window).value(member);
    QVERIFY(widget);
    QCOMPARE(text_of(widget), text);
    QCOMPARE(widget->objectName(), object_name);
    // Turns -1 into what Qt reports for a limit nobody set: 0 for a minimum and QWIDGETSIZE_MAX
    // for a maximum. The add_text_button row, for example, becomes a minimum of 0 by 32 with no
    // upper limit. minimumWidth reports the limit set on the widget, not the room its layout or
    // text needs.
    QCOMPARE(widget->minimumWidth(), minimum.width() < 0 ? 0 : minimum.width());
    QCOMPARE(widget->minimumHeight(), minimum.height() < 0 ? 0 : minimum.height());
    QCOMPARE(widget->maximumWidth(), maximum.width() < 0 ? QWIDGETSIZE_MAX : maximum.width());
    QCOMPARE(widget->maximumHeight(), maximum.height() < 0 ? QWIDGETSIZE_MAX : maximum.height());
}

void TestWindow::only_three_widgets_have_tooltips()
{
    PDFLayoutTest window;
    // Only the exceptions are listed. For any other widget value() gives an empty string, so the
    // loop demands that it has no tooltip.
    QHash<QWidget *, QString> expected = {
        {window.view_selector, "PDF viewing mode"},
        {window.minus_button, "Zoom out"},
        {window.plus_button, "Zoom in"},
    };
    // The search goes through all levels, so it also reaches widgets that Qt creates inside
    // others, such as the scroll bars of the page area.
    const auto widgets = window.findChildren<QWidget *>();
    // Without a floor on the number, an empty result would let the loop below pass without
    // checking anything.
    QVERIFY(widgets.size() > 40);
    for (QWidget *widget : widgets)
        QCOMPARE(widget->toolTip(), expected.value(widget));
    // findChildren does not return the object it is called on, so the window needs a check of its
    // own.
    QCOMPARE(window.toolTip(), QString());
}

void TestWindow::window_layouts()
{
    PDFLayoutTest window;
    // The rows of the window are not members, so this test reaches them from the central widget
    // downwards and uses known members, such as open_button, to tell which is which.
    QWidget *root = window.centralWidget();
    QVERIFY(root);
    QCOMPARE(QString::fromLatin1(root->metaObject()->className()), QStringLiteral("QWidget"));
    auto *outer = qobject_cast<QVBoxLayout *>(root->layout());
    QVERIFY(outer);
    QCOMPARE(margins_text(outer->contentsMargins()), QStringLiteral("0,0,0,0"));
    QCOMPARE(outer->spacing(), 0);

    const QList<Item> rows = items_of(outer);
    QCOMPARE(rows.size(), 2);
    QWidget *toolbar = rows[0].widget;
    QWidget *content = rows[1].widget;
    // Both are null if the layout holds a spacer or a nested layout in that place, and the lines
    // below use them without asking again.
    QVERIFY(toolbar && content);
    QCOMPARE(rows[0].stretch, 0);
    // With 1 against the toolbar's 0, the content row takes the extra height when the window is
    // made taller, and the toolbar keeps its own.
    QCOMPARE(rows[1].stretch, 1);
    QCOMPARE(QString::fromLatin1(toolbar->metaObject()->className()), QStringLiteral("QWidget"));
    QCOMPARE(QString::fromLatin1(content->metaObject()->className()), QStringLiteral("QWidget"));
    QCOMPARE(window.open_button->parentWidget(), toolbar);

    auto *top = qobject_cast<QHBoxLayout *>(toolbar->layout());
    QVERIFY(top);
    QCOMPARE(margins_text(top->contentsMargins()), QStringLiteral("6,6,6,6"));
    QCOMPARE(top->spacing(), 7);

    auto *content_row = qobject_cast<QHBoxLayout *>(content->layout());
    QVERIFY(content_row);
    QCOMPARE(margins_text(content_row->contentsMargins()), QStringLiteral("0,0,0,0"));
    QCOMPARE(content_row->spacing(), 0);
    const QList<Item> columns = items_of(content_row);
    QCOMPARE(columns.size(), 2);
    QCOMPARE(columns[0].widget, window.scroll);
    // The page area gets whatever the fixed side panel leaves. With no margins and no spacing that
    // is 1024 - 280 = 744 pixels.
    QCOMPARE(columns[0].stretch, 1);
    QCOMPARE(columns[1].widget, window.side_panel);
    QCOMPARE(columns[1].stretch, 0);
}

void TestWindow::toolbar_row_order()
{
    PDFLayoutTest window;
    // The toolbar has no member of its own, so its layout is found through the parent of one of
    // its buttons.
    const QList<Item> items = items_of(window.open_button->parentWidget()->layout());
    const QList<QWidget *> expected = {
        window.open_button, window.save_button, window.print_button, window.view_selector, window.minus_button,
        window.zoom_info,   window.plus_button, window.prev_button,  window.page_info,     window.next_button,
        window.find_input,  window.find_button, window.find_next_button, window.find_status,
    };
    // The extra entry is the spacer at the end: 14 widgets and 15 entries. This comparison also
    // keeps the loop below inside the list.
    QCOMPARE(items.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(items[i].widget, expected[i]);
        QCOMPARE(items[i].stretch, 0);
    }
    // The spacer takes the spare width, which keeps the controls together at the left. At the
    // widths in the toolbar table the controls need 829, the 13 gaps of 7 between them 91 and the
    // side margins 12, together 932 of the 1024 pixels. That leaves 92 for controls that need more
    // room in the interface font.
    QVERIFY(items.last().spacer);
    QCOMPARE(items.last().stretch, 1);

    QCOMPARE(window.view_selector->isEditable(), false);
    QCOMPARE(window.view_selector->count(), 3);
    QCOMPARE(window.view_selector->itemText(0), QStringLiteral("Fit Width"));
    QCOMPARE(window.view_selector->itemText(1), QStringLiteral("Fit Page"));
    QCOMPARE(window.view_selector->itemText(2), QStringLiteral("100%"));
    QCOMPARE(window.find_input->placeholderText(), QStringLiteral("Find text"));
    QCOMPARE(window.zoom_info->alignment(), Qt::AlignCenter);
    QCOMPARE(window.page_info->alignment(), Qt::AlignCenter);
    // Compared with a fresh QLabel, which stands for "left at Qt's default" without naming that
    // default here.
    QCOMPARE(window.find_status->alignment(), QLabel().alignment());
    QCOMPARE(window.find_input->minimumHeight(), 32);
}

void TestWindow::page_area_settings()
{
    PDFLayoutTest window;
    QScrollArea *scroll = window.scroll;
    // If the scroll area resized its widget, the page view would follow the viewport and not keep
    // the size of its page.
    QCOMPARE(scroll->widgetResizable(), false);
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(scroll->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(scroll->widget(), window.page_view);
    QCOMPARE(window.page_view->alignment(), Qt::AlignCenter);
    QCOMPARE(window.page_view->minimumSize(), QSize(400, 560));
    QCOMPARE(window.page_view->maximumSize(), QSize(400, 560));

    // The page view keeps its size and sits in the middle of the viewport.
    window.show();
    // The geometry read below is settled only after the window has been shown and its layouts have
    // run.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.page_view->size(), QSize(400, 560));
    const QRect viewport = scroll->viewport()->rect();
    // The page view is a child of the viewport, so its geometry and the viewport's rect use the
    // same coordinates and can be compared directly.
    const QRect page = window.page_view->geometry();
    QVERIFY(viewport.width() > page.width());
    // One pixel is allowed because the spare room may be odd and QRect rounds its centre. In a
    // viewport 713 wide, a page 400 wide placed at 156 has its centre at 355, while the viewport's
    // is at 356.
    QVERIFY(qAbs(page.center().x() - viewport.center().x()) <= 1);
    QVERIFY(qAbs(page.center().y() - viewport.center().y()) <= 1);
    // The viewport lies 16 pixels inside the frame on every side.
    const QRect inside = scroll->contentsRect();
    // contentsRect leaves out the frame, so only the 16 pixels remain. The comparison needs both
    // scroll bars hidden, as a visible one takes room from the viewport; they stay hidden because
    // a page of 400 by 560 fits.
    QCOMPARE(scroll->viewport()->geometry(), inside.adjusted(16, 16, -16, -16));
}

void TestWindow::side_panel_layouts()
{
    PDFLayoutTest window;
    auto *side_layout = qobject_cast<QVBoxLayout *>(window.side_panel->layout());
    QVERIFY(side_layout);
    QCOMPARE(margins_text(side_layout->contentsMargins()), QStringLiteral("8,8,8,8"));
    QCOMPARE(side_layout->spacing(), 10);
    const QList<Item> panel = items_of(side_layout);
    QCOMPARE(panel.size(), 3);
    QCOMPARE(panel[0].widget, window.control_card);
    QCOMPARE(panel[1].widget, window.signature_card);
    // The spacer below the two cards takes the rest of the height and keeps the cards at the top
    // of the panel.
    QVERIFY(panel[2].spacer);

    // The Add Text card.
    auto *card_layout = qobject_cast<QVBoxLayout *>(window.control_card->layout());
    QVERIFY(card_layout);
    QCOMPARE(margins_text(card_layout->contentsMargins()), QStringLiteral("9,8,9,8"));
    QCOMPARE(card_layout->spacing(), 6);
    const QList<Item> card = items_of(card_layout);
    QCOMPARE(card.size(), 5);
    auto *heading = qobject_cast<QLabel *>(card[0].widget);
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("Add Text"));
    QCOMPARE(heading->alignment(), Qt::AlignCenter);
    QCOMPARE(card[1].widget, window.text_input);
    QCOMPARE(window.text_input->placeholderText(), QStringLiteral("Type text here"));
    QVERIFY(card[2].layout);
    const QList<Item> size_heading = items_of(card[2].layout);
    QCOMPARE(size_heading.size(), 3);
    auto *text_size_label = qobject_cast<QLabel *>(size_heading[0].widget);
    QVERIFY(text_size_label);
    QCOMPARE(text_size_label->text(), QStringLiteral("Text size"));
    // The spacer between the two labels pushes the value to the right edge of the row.
    QVERIFY(size_heading[1].spacer);
    QCOMPARE(size_heading[2].widget, window.text_size_value);
    QCOMPARE(window.text_size_value->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(card[3].widget, window.text_size);
    QCOMPARE(window.text_size->orientation(), Qt::Horizontal);
    QCOMPARE(window.text_size->minimum(), 6);
    QCOMPARE(window.text_size->maximum(), 48);
    QVERIFY(card[4].layout);
    // The QVERIFY before this line is needed, because the nested layout is used directly here and
    // would be null for any other kind of entry.
    QCOMPARE(card[4].layout->spacing(), 6);
    const QList<Item> text_buttons = items_of(card[4].layout);
    QCOMPARE(text_buttons.size(), 2);
    QCOMPARE(text_buttons[0].widget, window.add_text_button);
    // Equal stretch on both buttons shares the spare width evenly between them; the two signature
    // buttons further down follow the same rule.
    QCOMPARE(text_buttons[0].stretch, 1);
    QCOMPARE(text_buttons[1].widget, window.delete_text_button);
    QCOMPARE(text_buttons[1].stretch, 1);

    // The Signature card.
    auto *signature_layout = qobject_cast<QVBoxLayout *>(window.signature_card->layout());
    QVERIFY(signature_layout);
    QCOMPARE(margins_text(signature_layout->contentsMargins()), QStringLiteral("9,8,9,8"));
    QCOMPARE(signature_layout->spacing(), 5);
    const QList<Item> signature = items_of(signature_layout);
    QCOMPARE(signature.size(), 6);
    auto *title = qobject_cast<QLabel *>(signature[0].widget);
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("Signature"));
    QCOMPARE(title->alignment(), Qt::AlignCenter);
    QCOMPARE(signature[1].widget, window.signature_canvas);
    QCOMPARE(signature[1].stretch, 0);
    // The canvas is fixed at 240 pixels, a little less than the card offers: 280 less the panel's
    // 8 + 8 and the card's 9 + 9 leaves at most 246. The alignment decides where the canvas sits
    // in that room.
    QCOMPARE(signature[1].alignment, Qt::AlignHCenter);
    QVERIFY(signature[2].layout);
    QCOMPARE(signature[2].layout->spacing(), 6);
    const QList<Item> actions = items_of(signature[2].layout);
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0].widget, window.clear_signature_button);
    QCOMPARE(actions[0].stretch, 1);
    QCOMPARE(actions[1].widget, window.add_signature_button);
    QCOMPARE(actions[1].stretch, 1);
    QVERIFY(signature[3].layout);
    const QList<Item> size_row = items_of(signature[3].layout);
    QCOMPARE(size_row.size(), 3);
    auto *signature_size_label = qobject_cast<QLabel *>(size_row[0].widget);
    QVERIFY(signature_size_label);
    QCOMPARE(signature_size_label->text(), QStringLiteral("Signature size"));
    QVERIFY(size_row[1].spacer);
    QCOMPARE(size_row[2].widget, window.signature_size_value);
    QCOMPARE(window.signature_size_value->alignment(), QLabel().alignment());
    QCOMPARE(signature[4].widget, window.signature_size);
    QCOMPARE(window.signature_size->orientation(), Qt::Horizontal);
    QCOMPARE(window.signature_size->minimum(), 6);
    QCOMPARE(window.signature_size->maximum(), 80);
    QCOMPARE(signature[5].widget, window.delete_signature_button);
    // No alignment is what lets the button fill the row; with one, it would shrink to its
    // preferred width and the comparison of its edges below would fail.
    QCOMPARE(signature[5].alignment, Qt::Alignment());

    // The canvas sits centred in the card, the delete button spans it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // This is the area the card's layout can fill: the card without its frame and without the
    // margins checked above. The numbers must change together with those margins. Children's
    // geometry is relative to the card, so the rectangles share one origin.
    const QRect card_inside = window.signature_card->contentsRect().marginsRemoved(QMargins(9, 8, 9, 8));
    QVERIFY(qAbs(window.signature_canvas->geometry().center().x() - card_inside.center().x()) <= 1);
    QCOMPARE(window.delete_signature_button->geometry().left(), card_inside.left());
    QCOMPARE(window.delete_signature_button->geometry().right(), card_inside.right());
}

// Each control signal has exactly one connection; text_input has none.
void TestWindow::connections_data()
{
    // A row names a signal by its full signature and gives the number of connections expected once
    // the constructor has finished. Rows with 0 record that a signal is left unconnected, so
    // connecting it later has to be a deliberate change here too.
    QTest::addColumn<QString>("member");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<int>("count");

    const QByteArray clicked = SIGNAL(clicked(bool));
    QTest::newRow("page_view pressed") << "page_view" << QByteArray(SIGNAL(pressed(QPoint))) << 1;
    QTest::newRow("page_view moved") << "page_view" << QByteArray(SIGNAL(moved(QPoint))) << 1;
    QTest::newRow("page_view released") << "page_view" << QByteArray(SIGNAL(released(QPoint))) << 1;
    for (const char *name : {"add_text_button", "delete_text_button", "clear_signature_button",
                             "add_signature_button", "delete_signature_button", "open_button", "save_button",
                             "print_button", "minus_button", "plus_button", "prev_button", "next_button",
                             "find_button", "find_next_button"})
        QTest::newRow(qPrintable(QStringLiteral("%1 clicked").arg(name))) << name << clicked << 1;
    QTest::newRow("text_size valueChanged") << "text_size" << QByteArray(SIGNAL(valueChanged(int))) << 1;
    QTest::newRow("signature_size valueChanged") << "signature_size" << QByteArray(SIGNAL(valueChanged(int))) << 1;
    QTest::newRow("view_selector currentIndexChanged")
        << "view_selector" << QByteArray(SIGNAL(currentIndexChanged(int))) << 1;
    QTest::newRow("find_input returnPressed") << "find_input" << QByteArray(SIGNAL(returnPressed())) << 1;
    // Besides its handler, each text field follows its own text with its
    // font's families (app/script_fonts.cpp), a connection to the field itself.
    QTest::newRow("find_input textChanged") << "find_input" << QByteArray(SIGNAL(textChanged(QString))) << 2;
    QTest::newRow("text_input returnPressed") << "text_input" << QByteArray(SIGNAL(returnPressed())) << 0;
    QTest::newRow("text_input textChanged") << "text_input" << QByteArray(SIGNAL(textChanged(QString))) << 1;
    // A held slider's resize is one undo step, from its press to its release.
    for (const char *name : {"text_size", "signature_size"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 sliderPressed").arg(name)))
            << name << QByteArray(SIGNAL(sliderPressed())) << 1;
        QTest::newRow(qPrintable(QStringLiteral("%1 sliderReleased").arg(name)))
            << name << QByteArray(SIGNAL(sliderReleased())) << 1;
    }
    QTest::newRow("text_input editingFinished") << "text_input" << QByteArray(SIGNAL(editingFinished())) << 0;
    QTest::newRow("open_button pressed") << "open_button" << QByteArray(SIGNAL(pressed())) << 0;
}

void TestWindow::connections()
{
    QFETCH(QString, member);
    QFETCH(QByteArray, signal);
    QFETCH(int, count);
    PDFLayoutTest window;
    QWidget *widget = members(window).value(member);
    QVERIFY(widget);
    // The window is fresh, so only connections made during its construction count. A handler
    // connected twice would run twice for each signal and shows up here as one too many.
    QCOMPARE(ReceiverCount::of(widget, signal.constData()), count);
}

// update_buttons with a real document open. The columns after the state are
// the expected enabled states of the controls that do not simply follow
// "a document is open".
void TestWindow::update_buttons_with_document_data()
{
    QTest::addColumn<int>("pages");
    // Counted from zero, while the counter column counts from one: page 2 of 12 reads "3/12".
    // Previous is off on page 0 and next on the last page, so a document with one page has both
    // off.
    QTest::addColumn<int>("page_number");
    QTest::addColumn<ViewMode>("view_mode");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("render_scale");
    QTest::addColumn<bool>("text_selected");
    QTest::addColumn<bool>("signature_selected");
    QTest::addColumn<bool>("minus");
    QTest::addColumn<bool>("plus");
    QTest::addColumn<bool>("prev");
    QTest::addColumn<bool>("next");
    QTest::addColumn<QString>("counter");

    const auto W = ViewMode::width, P = ViewMode::page, M = ViewMode::manual;
    //                                   pages page mode zoom  scale  text   sig    minus  plus   prev   next
    QTest::newRow("first of three") << 3 << 0 << W << 1.0 << 1.0 << false << false << true << true << false << true
                                    << "1/3";
    QTest::newRow("middle of three") << 3 << 1 << W << 1.0 << 1.0 << false << false << true << true << true << true
                                     << "2/3";
    QTest::newRow("last of three") << 3 << 2 << W << 1.0 << 1.0 << false << false << true << true << true << false
                                   << "3/3";
    QTest::newRow("one page") << 1 << 0 << W << 1.0 << 1.0 << false << false << true << true << false << false
                              << "1/1";
    QTest::newRow("page 3 of 12") << 12 << 2 << P << 1.0 << 1.0 << false << false << true << true << true << true
                                  << "3/12";
    // In manual mode 0.25 is the lower end of the zoom, so zooming out is off. The row at 0.5
    // shows it on again, and the rows at 3.75 and 4.0 do the same for the upper end.
    QTest::newRow("manual at 0.25") << 3 << 0 << M << 0.25 << 0.25 << false << false << false << true << false
                                    << true << "1/3";
    QTest::newRow("manual at 0.5") << 3 << 0 << M << 0.5 << 0.5 << false << false << true << true << false << true
                                   << "1/3";
    QTest::newRow("manual at 3.75") << 3 << 0 << M << 3.75 << 3.75 << false << false << true << true << false
                                    << true << "1/3";
    QTest::newRow("manual at 4.0") << 3 << 0 << M << 4.0 << 4.0 << false << false << true << false << false << true
                                   << "1/3";
    // The zoom limits count only in manual mode. Here the stored zoom is at 0.25 and the scale
    // even lower, yet both zoom buttons stay on because the page is fitted to the width.
    QTest::newRow("fit width with zoom at 0.25") << 3 << 0 << W << 0.25 << 0.1 << false << false << true << true
                                                 << false << true << "1/3";
    QTest::newRow("fit page with zoom at 4.0") << 3 << 0 << P << 4.0 << 4.0 << false << false << true << true
                                               << false << true << "1/3";
    QTest::newRow("fit page at scale 0.1") << 3 << 0 << P << 1.0 << 0.1 << false << false << true << true << false
                                           << true << "1/3";
    QTest::newRow("text selected") << 3 << 0 << W << 1.0 << 1.0 << true << false << true << true << false << true
                                   << "1/3";
    QTest::newRow("signature selected") << 3 << 0 << W << 1.0 << 1.0 << false << true << true << true << false
                                        << true << "1/3";
    // The records lie on page 0 while page 2 is shown. The delete buttons stay on, so the
    // selection alone decides and not the page in view.
    QTest::newRow("both selected, on another page") << 3 << 2 << W << 1.0 << 1.0 << true << true << true << true
                                                    << true << false << "3/3";
}

void TestWindow::update_buttons_with_document()
{
    QFETCH(int, pages);
    QFETCH(int, page_number);
    QFETCH(ViewMode, view_mode);
    QFETCH(double, zoom);
    QFETCH(double, render_scale);
    QFETCH(bool, text_selected);
    QFETCH(bool, signature_selected);
    QFETCH(bool, minus);
    QFETCH(bool, plus);
    QFETCH(bool, prev);
    QFETCH(bool, next);
    QFETCH(QString, counter);

    const QString path = pdf_path(pages);
    QVERIFY(!path.isEmpty());
    PDFLayoutTest window;
    // The state is put straight into the members, without the open dialog or any rendering, so a
    // row can combine values freely. The page count is compared next, since the counter and the
    // next button depend on it.
    window.document = engine::Document::open(path);
    QCOMPARE(window.document->page_count(), pages);
    window.page_number = page_number;
    window.view_mode = view_mode;
    window.zoom = zoom;
    window.render_scale = render_scale;
    // Selected records lie on page 0; the shown page may be another one.
    if (text_selected) {
        window.text_items.append(TextItem{0, QStringLiteral("stamp"), 16, 100, 100});
        window.selected_text = 0;
    }
    if (signature_selected) {
        QImage image(20, 10, QImage::Format_ARGB32);
        // QImage leaves the pixels of a new image uninitialised, so it is filled before it is
        // used.
        image.fill(Qt::black);
        window.signatures.append(SignatureItem{0, image, 50, 50, 40, 20});
        window.selected_signature = 0;
    }
    // Assigning members triggers nothing by itself, so the controls still have their start state
    // until this call.
    window.update_buttons();

    const auto all = members(window);
    // Holds only the seven controls that depend on more than an open document. For the other nine
    // the default of true in the lookup below applies, so a control added to switched is expected
    // to be on unless it is listed here.
    const QHash<QString, bool> expected = {
        {"signature_size", signature_selected}, {"delete_signature_button", signature_selected},
        {"delete_text_button", text_selected},  {"minus_button", minus},
        {"plus_button", plus},                  {"prev_button", prev},
        {"next_button", next},
    };
    for (const QString &name : switched)
        QVERIFY2(all.value(name)->isEnabled() == expected.value(name, true), qPrintable(name));
    for (const QString &name : always_enabled)
        QVERIFY2(all.value(name)->isEnabled(), qPrintable(name));
    QCOMPARE(window.page_info->text(), counter);
}

void TestWindow::update_buttons_after_the_document_is_gone()
{
    const QString path = pdf_path(3);
    QVERIFY(!path.isEmpty());
    PDFLayoutTest window;
    window.document = engine::Document::open(path);
    window.page_number = 1;
    window.text_items.append(TextItem{0, QStringLiteral("stamp"), 16, 100, 100});
    window.selected_text = 0;
    window.update_buttons();
    QCOMPARE(window.page_info->text(), QStringLiteral("2/3"));
    // Shows that the controls were on before the document goes; otherwise finding them off at the
    // end would prove nothing, as that is also their start state.
    QVERIFY(window.save_button->isEnabled());

    // A selection without a document enables nothing.
    window.document.reset();
    window.update_buttons();
    const auto all = members(window);
    // The text record and its selection are still in place here, so delete_text_button is off only
    // because the document is checked as well.
    for (const QString &name : switched)
        QVERIFY2(!all.value(name)->isEnabled(), qPrintable(name));
    // page_number is still 1 from above, so the text comes from the missing document and not from
    // a page number that was reset.
    QCOMPARE(window.page_info->text(), QStringLiteral("No PDF"));
}

void TestWindow::update_buttons_leaves_the_always_enabled_controls_alone()
{
    const QString path = pdf_path(2);
    QVERIFY(!path.isEmpty());
    PDFLayoutTest window;
    const auto all = members(window);
    // These controls start enabled, so a call that wrongly enabled them would go unnoticed.
    // Switching them off by hand first makes any change by update_buttons visible.
    for (const QString &name : always_enabled)
        all.value(name)->setEnabled(false);
    window.document = engine::Document::open(path);
    window.update_buttons();
    for (const QString &name : always_enabled)
        QVERIFY2(!all.value(name)->isEnabled(), qPrintable(name));
    // find_input starts disabled, so finding it on proves that update_buttons did its work and the
    // controls above were really left alone.
    QVERIFY(window.find_input->isEnabled());
}

// Creates the application object before the test object, which widgets require. The moc file is
// included after it because a class with Q_OBJECT defined in a source file needs its generated
// code in the same file.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
