// The window's look, measured on a grab of the shown window: backgrounds,
// borders and text colours at points inside the widgets, the fonts the style
// sheets give, the search field's placeholder palette and the page view's
// shadow.

#include "annotations/signature_canvas.h"
#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "support/fixtures.h"
#include "view/page_label.h"
#include "view/page_shadow.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A grab of the whole window, read in the window's own coordinates.
struct Shot
{
    // The grab and the window it was taken from belong together: widget positions are mapped into
    // this window and then used directly as pixel positions in the image.
    QWidget *window = nullptr;
    QImage image;

    // The window must be an ancestor of the widget. The point may lie outside the widget; the
    // shadow test uses that to read the page area just above and below the page.
    QColor at(QWidget *widget, QPoint local) const
    {
        return image.pixelColor(widget->mapTo(window, local));
    }
    // The darkest and the lightest pixel of a widget's rectangle.
    QColor extreme(QWidget *widget, bool darkest, QRect area = QRect()) const
    {
        // Leaving out the area means the whole widget, borders included.
        const QRect local = area.isNull() ? widget->rect() : area;
        const QRect rect(widget->mapTo(window, local.topLeft()), local.size());
        QColor best;
        // The channel sums run from 0 to 765, so these starting values lie outside that range and
        // the first pixel is always accepted.
        int best_value = darkest ? 1 << 30 : -1;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Brightness is the plain sum of the channels: #222222 gives 102 and white gives
                // 765. The comparison is strict, so the first of several equal pixels is kept.
                const int value = c.red() + c.green() + c.blue();
                if (darkest ? value < best_value : value > best_value) {
                    best_value = value;
                    best = c;
                }
            }
        return best;
    }
};

Shot grab(QWidget &window)
{
    // Pending style or state changes are painted at once, so the image shows the state the test
    // has just set.
    window.repaint();
    return {&window, window.grab().toImage()};
}

// The tolerance holds for each channel separately. With 1, #1466C1 still counts as #1565C0, but a
// difference of 2 in a single channel does not.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Returns bytes rather than a QString because QVERIFY2 takes its message as a C string.
QByteArray describe(const QColor &actual, const QColor &expected)
{
    return QStringLiteral("got %1, expected %2").arg(actual.name(), expected.name()).toLatin1();
}

// Points inside a widget's background, away from centred text and the rounded
// corners: near the left edge at mid height, and just under the top border in
// the middle and near the right end.
QList<QPoint> background_points(QWidget *widget)
{
    // For a button of 100 by 32 these are (4, 16), (50, 3) and (95, 3). Three points show that the
    // fill reaches across the widget.
    const int w = widget->width(), h = widget->height();
    return {QPoint(4, h / 2), QPoint(w / 2, 3), QPoint(w - 5, 3)};
}

// Finds labels that have no pointer of their own on the window. The search goes through nested
// children and needs the exact text; a miss gives null, which initTestCase() reports by name.
QWidget *label_of(QWidget *card, const QString &text)
{
    for (QLabel *label : card->findChildren<QLabel *>())
        if (label->text() == text)
            return label;
    return nullptr;
}

} // namespace

// The tests share one window, created before the first and deleted after the last. Each must leave
// it as it found it: no document, no button held down, no pointer over a styled control and no
// open list, since the next test measures the same widgets.
class TestStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void backgrounds_data();
    void backgrounds();
    void borders_data();
    void borders();
    void text_colours_data();
    void text_colours();
    void fonts_data();
    void fonts();
    void hover_and_pressed_data();
    void hover_and_pressed();
    void look_with_a_document();
    void placeholder_palette();
    void placeholder_drawn_in_its_colour();
    void page_view_shadow();
    void unstyled_widgets();

private:
    void open_document();
    void close_document();
    // Closes the document when the scope ends. A failed check returns from the test at once, so a
    // closing call at the end of the test would be skipped and the following tests would find
    // enabled controls.
    struct Closer
    {
        TestStyle *test;
        ~Closer() { test->close_document(); }
    };

    // Lives as long as the test object, so the document written by the first open_document() is
    // there for later calls.
    QTemporaryDir dir;
    PDFLayoutTest *window = nullptr;
    // Maps the names used in the data tables to widgets, since rows are written as strings. Filled
    // once in initTestCase().
    QHash<QString, QWidget *> named;
};

void TestStyle::initTestCase()
{
    window = new PDFLayoutTest;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Widgets without a pointer on the window are reached indirectly: the toolbar as the parent of
    // the open button, and the captions through their text.
    named = {
        {"open_button", window->open_button},
        {"save_button", window->save_button},
        {"print_button", window->print_button},
        {"view_selector", window->view_selector},
        {"minus_button", window->minus_button},
        {"plus_button", window->plus_button},
        {"prev_button", window->prev_button},
        {"next_button", window->next_button},
        {"find_button", window->find_button},
        {"find_next_button", window->find_next_button},
        {"find_input", window->find_input},
        {"zoom_info", window->zoom_info},
        {"page_info", window->page_info},
        {"find_status", window->find_status},
        {"toolbar", window->open_button->parentWidget()},
        {"scroll", window->scroll},
        {"viewport", window->scroll->viewport()},
        {"page_view", window->page_view},
        {"side_panel", window->side_panel},
        {"control_card", window->control_card},
        {"signature_card", window->signature_card},
        {"heading", label_of(window->control_card, "Add Text")},
        {"title", label_of(window->signature_card, "Signature")},
        {"text_input", window->text_input},
        {"text_size_label", label_of(window->control_card, "Text size")},
        {"text_size_value", window->text_size_value},
        {"signature_size_label", label_of(window->signature_card, "Signature size")},
        {"signature_size_value", window->signature_size_value},
        {"add_text_button", window->add_text_button},
        {"delete_text_button", window->delete_text_button},
        {"clear_signature_button", window->clear_signature_button},
        {"add_signature_button", window->add_signature_button},
        {"delete_signature_button", window->delete_signature_button},
    };
    // A null entry means that a caption was not found, perhaps because its text changed. Stopping
    // here names the entry and spares the tests a null widget.
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        QVERIFY2(it.value(), qPrintable(it.key()));
}

// Opens a two-page document into the shown window and applies the enabling
// rule, as the first render after opening does.
void TestStyle::open_document()
{
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("two.pdf");
    // Written once and then reused by each later call.
    if (!QFile::exists(path))
        QVERIFY(fixtures::write_file(path, fixtures::make_numbered_pdf(2)));
    // The document is set directly, without the window's own way of opening files. The buttons
    // cannot know about it until update_buttons() is called.
    window->document = engine::Document::open(path);
    window->update_buttons();
    QVERIFY(window->save_button->isEnabled());
}

// Does nothing harmful without a document, so Closer can be used whether or not one was opened.
void TestStyle::close_document()
{
    window->document.reset();
    window->update_buttons();
}

void TestStyle::cleanupTestCase()
{
    // Deleted here because the window has no parent to delete it, and while the application object
    // still exists.
    delete window;
}

// Backgrounds in the start state: no document, so every toolbar control but
// "Open PDF" is disabled and keeps its own colour.
void TestStyle::backgrounds_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QPoint>("point");   // (-1, -1): the usual background points
    QTest::addColumn<QColor>("colour");

    // Replaced by three points in backgrounds(). Rows with a point of their own are those where
    // the usual ones do not fit, such as labels, panels and fields.
    const QPoint inside(-1, -1);
    QTest::newRow("Open PDF") << "open_button" << inside << QColor("#1565C0");
    QTest::newRow("Save PDF, disabled") << "save_button" << inside << QColor("#188038");
    QTest::newRow("Print PDF, disabled") << "print_button" << inside << QColor("#7B1FA2");
    // These colours equal the ones expected with a document open in look_with_a_document(), so
    // disabling must not grey the control.
    QTest::newRow("view selector, disabled") << "view_selector" << QPoint(4, 16) << QColor("#1565C0");
    for (const char *name :
         {"minus_button", "plus_button", "prev_button", "next_button", "find_button", "find_next_button"})
        QTest::newRow(qPrintable(QStringLiteral("%1, disabled").arg(name))) << name << inside << QColor("#334155");
    // A single point has to miss the placeholder text. The disabled field is #EFF1F3 here and
    // white once a document is open.
    QTest::newRow("search field, disabled") << "find_input" << QPoint(110, 16) << QColor("#EFF1F3");
    QTest::newRow("toolbar, left margin") << "toolbar" << QPoint(2, 22) << QColor("#edf0f4");
    // The fixed coordinates presume the window's opening size; at x = 1000 the toolbar must be
    // wider than that for the point to lie on it.
    QTest::newRow("toolbar, after the widgets") << "toolbar" << QPoint(1000, 22) << QColor("#edf0f4");
    QTest::newRow("zoom label") << "zoom_info" << QPoint(2, 2) << QColor("#edf0f4");
    QTest::newRow("page counter") << "page_info" << QPoint(2, 2) << QColor("#edf0f4");
    QTest::newRow("search status") << "find_status" << QPoint(28, 16) << QColor("#edf0f4");
    QTest::newRow("page area, margin") << "scroll" << QPoint(8, 8) << QColor("#EEECE8");
    QTest::newRow("page area, viewport") << "viewport" << QPoint(20, 300) << QColor("#EEECE8");
    QTest::newRow("page view") << "page_view" << QPoint(20, 20) << QColor("white");
    // Together with the point near the top left, this shows that the white fill extends across the
    // page view, not just around its text.
    QTest::newRow("page view, near its bottom") << "page_view" << QPoint(380, 540) << QColor("white");
    QTest::newRow("side panel, below the cards") << "side_panel" << QPoint(140, 700) << QColor("#F0F4F8");
    QTest::newRow("side panel, beside a card") << "side_panel" << QPoint(4, 100) << QColor("#F0F4F8");
    QTest::newRow("Add Text card") << "control_card" << QPoint(4, 60) << QColor("white");
    QTest::newRow("Add Text heading") << "heading" << QPoint(4, 4) << QColor("white");
    QTest::newRow("Signature card") << "signature_card" << QPoint(4, 60) << QColor("white");
    QTest::newRow("stamp text field") << "text_input" << QPoint(200, 17) << QColor("white");
    QTest::newRow("Add Text") << "add_text_button" << inside << QColor("#2563EB");
    QTest::newRow("Delete Selected, disabled") << "delete_text_button" << inside << QColor("#B91C1C");
    QTest::newRow("Clear, disabled") << "clear_signature_button" << inside << QColor("#B45309");
    QTest::newRow("Add Signature, disabled") << "add_signature_button" << inside << QColor("#0F766E");
    QTest::newRow("Delete Signature, disabled") << "delete_signature_button" << inside << QColor("#B91C1C");
}

void TestStyle::backgrounds()
{
    QFETCH(QString, member);
    QFETCH(QPoint, point);
    QFETCH(QColor, colour);
    // The name must be a key of the table filled in initTestCase(); an unknown one would give a
    // null widget.
    QWidget *widget = named.value(member);
    const Shot shot = grab(*window);
    // The marker becomes the three usual points; any other point is used alone.
    const QList<QPoint> points = point == QPoint(-1, -1) ? background_points(widget) : QList<QPoint>{point};
    for (const QPoint &p : points) {
        const QColor actual = shot.at(widget, p);
        // A tolerance of 1 absorbs rounding while painting. The message carries the point, because
        // one row may test three.
        QVERIFY2(near(actual, colour, 1), describe(actual, colour) + " at " + QByteArray::number(p.x()) + ","
                                              + QByteArray::number(p.y()));
    }
}

void TestStyle::borders_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("colour");

    // The points lie in the outermost pixel column, at about half the height of the smaller
    // controls, where rounded corners do not reach.
    QTest::newRow("Open PDF") << "open_button" << QPoint(0, 16) << QColor("#0D47A1");
    QTest::newRow("Save PDF") << "save_button" << QPoint(0, 16) << QColor("#11632B");
    QTest::newRow("Print PDF") << "print_button" << QPoint(0, 16) << QColor("#58157A");
    QTest::newRow("view selector") << "view_selector" << QPoint(0, 16) << QColor("#0D47A1");
    QTest::newRow("navAction") << "prev_button" << QPoint(0, 16) << QColor("#1E293B");
    QTest::newRow("search field") << "find_input" << QPoint(0, 16) << QColor("#8FA3B8");
    QTest::newRow("page area") << "scroll" << QPoint(0, 300) << QColor("#C9C2B9");
    // x = 0 and x = 1 both carry the border colour, which makes this edge at least two pixels
    // wide.
    QTest::newRow("side panel, left edge") << "side_panel" << QPoint(0, 300) << QColor("#AEBBC8");
    QTest::newRow("side panel, left edge, second pixel") << "side_panel" << QPoint(1, 300) << QColor("#AEBBC8");
    // The panel's plain background in the outermost row means that no line is drawn there. The
    // next row does the same for x = 279, the last column of a panel 280 pixels wide.
    QTest::newRow("side panel, no top edge") << "side_panel" << QPoint(140, 0) << QColor("#F0F4F8");
    QTest::newRow("side panel, no right edge") << "side_panel" << QPoint(279, 300) << QColor("#F0F4F8");
    QTest::newRow("Add Text card") << "control_card" << QPoint(0, 60) << QColor("#C3CDD8");
    QTest::newRow("Signature card") << "signature_card" << QPoint(0, 60) << QColor("#C3CDD8");
    QTest::newRow("stamp text field") << "text_input" << QPoint(0, 17) << QColor("#8FA3B8");
    // A rounded corner would leave the pixel at (0, 0) in the colour behind the field, so the
    // border colour there proves a square one.
    QTest::newRow("stamp text field, square corner") << "text_input" << QPoint(0, 0) << QColor("#8FA3B8");
    QTest::newRow("Add Text") << "add_text_button" << QPoint(0, 16) << QColor("#1D4ED8");
    QTest::newRow("Delete Selected") << "delete_text_button" << QPoint(0, 16) << QColor("#991B1B");
    QTest::newRow("Clear") << "clear_signature_button" << QPoint(0, 16) << QColor("#92400E");
    QTest::newRow("Add Signature") << "add_signature_button" << QPoint(0, 16) << QColor("#115E59");
    QTest::newRow("Delete Signature") << "delete_signature_button" << QPoint(0, 16) << QColor("#991B1B");
}

void TestStyle::borders()
{
    QFETCH(QString, member);
    QFETCH(QPoint, point);
    QFETCH(QColor, colour);
    const Shot shot = grab(*window);
    const QColor actual = shot.at(named.value(member), point);
    QVERIFY2(near(actual, colour, 1), describe(actual, colour));
}

// The darkest (or, for white text, the lightest) pixel of a widget's text.
void TestStyle::text_colours_data()
{
    QTest::addColumn<QString>("member");
    // True looks for dark text on a light ground, false for white text on a coloured one. It has
    // to match the widget: with the wrong value the search would return the background or the
    // border.
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("zoom label") << "zoom_info" << true << QColor("#1A1A1A");
    QTest::newRow("page counter") << "page_info" << true << QColor("#1A1A1A");
    QTest::newRow("page view text") << "page_view" << true << QColor("#222222");
    QTest::newRow("Add Text heading") << "heading" << true << QColor("#1A1A1A");
    QTest::newRow("Signature title") << "title" << true << QColor("#1A1A1A");
    QTest::newRow("Text size") << "text_size_label" << true << QColor("#222222");
    QTest::newRow("text size value") << "text_size_value" << true << QColor("#222222");
    QTest::newRow("Signature size") << "signature_size_label" << true << QColor("#222222");
    QTest::newRow("signature size value") << "signature_size_value" << true << QColor("#222222");
    QTest::newRow("Open PDF") << "open_button" << false << QColor("white");
    QTest::newRow("Save PDF, disabled") << "save_button" << false << QColor("white");
    QTest::newRow("view selector, disabled") << "view_selector" << false << QColor("white");
    QTest::newRow("navAction, disabled") << "find_button" << false << QColor("white");
    QTest::newRow("Add Text") << "add_text_button" << false << QColor("white");
    QTest::newRow("Delete Selected, disabled") << "delete_text_button" << false << QColor("white");
}

void TestStyle::text_colours()
{
    QFETCH(QString, member);
    QFETCH(bool, dark);
    QFETCH(QColor, colour);
    const Shot shot = grab(*window);
    // Searches the whole widget. This finds the text because nothing else in these widgets is
    // darker, or lighter, than the colour expected for it.
    const QColor actual = shot.extreme(named.value(member), dark);
    // Wider than the tolerance for backgrounds, since smoothed glyph edges may leave even the
    // strongest pixel slightly off the full colour.
    QVERIFY2(near(actual, colour, 3), describe(actual, colour));
}

void TestStyle::fonts_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("pixel_size");
    QTest::addColumn<int>("weight");

    // The weights are stored as ints to fit the column type; fonts() converts the actual weight in
    // the same way.
    const int semibold = QFont::DemiBold, bold = QFont::Bold, normal = QFont::Normal;
    for (const char *name : {"open_button", "save_button", "print_button", "minus_button", "plus_button",
                             "prev_button", "next_button", "find_button", "find_next_button"})
        QTest::newRow(name) << name << 13 << semibold;
    QTest::newRow("view_selector") << "view_selector" << 14 << semibold;
    QTest::newRow("zoom_info") << "zoom_info" << 13 << bold;
    QTest::newRow("page_info") << "page_info" << 13 << bold;
    QTest::newRow("find_status") << "find_status" << 13 << bold;
    QTest::newRow("find_input") << "find_input" << 14 << normal;
    QTest::newRow("page_view") << "page_view" << 16 << semibold;
    QTest::newRow("side_panel") << "side_panel" << 13 << normal;
    QTest::newRow("heading") << "heading" << 15 << bold;
    QTest::newRow("title") << "title" << 15 << bold;
    QTest::newRow("text_input") << "text_input" << 14 << normal;
    for (const char *name : {"text_size_label", "text_size_value", "signature_size_label", "signature_size_value"})
        QTest::newRow(name) << name << 14 << bold;
    for (const char *name : {"add_text_button", "delete_text_button", "clear_signature_button",
                             "add_signature_button", "delete_signature_button"})
        QTest::newRow(name) << name << 13 << semibold;
}

void TestStyle::fonts()
{
    QFETCH(QString, member);
    QFETCH(int, pixel_size);
    QFETCH(int, weight);
    const QFont font = named.value(member)->font();
    // pixelSize() is -1 for a font sized in points, so this also proves that the size was given in
    // pixels.
    QCOMPARE(font.pixelSize(), pixel_size);
    QCOMPARE(int(font.weight()), weight);
    // No sheet names a family: every text takes the window's interface font.
    QCOMPARE(font.family(), named.value(member)->window()->font().family());
    // family() returns the name that was asked for, not the font that was finally matched, so this
    // row does not depend on which fonts are installed.
    QCOMPARE(font.family(), QStringLiteral("DejaVu Sans Condensed"));
}

// Hover comes from a real pointer move onto the widget; pressed is the
// button's down state. "loaded": with a document open, so that the control is
// enabled.
void TestStyle::hover_and_pressed_data()
{
    // The colours follow one pattern: hovered, a control takes the colour of its border, and
    // pressed without the pointer on it, it keeps its normal background. "Open PDF" thus goes from
    // #1565C0 to #0D47A1 on hover and stays at #1565C0 when held down.
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<bool>("down");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("Open PDF hovered") << "open_button" << false << true << false << QColor("#0D47A1");
    QTest::newRow("Open PDF pressed") << "open_button" << false << false << true << QColor("#1565C0");
    QTest::newRow("Save PDF hovered") << "save_button" << true << true << false << QColor("#11632B");
    QTest::newRow("Save PDF pressed") << "save_button" << true << false << true << QColor("#188038");
    // The counterpart of the hovered row: without a document the pointer must not change the
    // colour.
    QTest::newRow("Save PDF disabled, pointer on it") << "save_button" << false << true << false
                                                     << QColor("#188038");
    QTest::newRow("Print PDF hovered") << "print_button" << true << true << false << QColor("#58157A");
    QTest::newRow("view selector hovered") << "view_selector" << true << true << false << QColor("#0D47A1");
    QTest::newRow("navAction hovered") << "find_button" << true << true << false << QColor("#1E293B");
    QTest::newRow("navAction pressed") << "find_button" << true << false << true << QColor("#334155");
    QTest::newRow("Add Text hovered") << "add_text_button" << true << true << false << QColor("#1D4ED8");
    QTest::newRow("Add Text pressed") << "add_text_button" << true << false << true << QColor("#2563EB");
    QTest::newRow("Clear hovered") << "clear_signature_button" << true << true << false << QColor("#92400E");
    QTest::newRow("Add Signature hovered") << "add_signature_button" << true << true << false
                                           << QColor("#115E59");
}

void TestStyle::hover_and_pressed()
{
    QFETCH(QString, member);
    QFETCH(bool, loaded);
    QFETCH(bool, hover);
    QFETCH(bool, down);
    QFETCH(QColor, colour);
    QWidget *widget = named.value(member);
    // Null for the view selector, which is no push button. The steps that need a button test for
    // that.
    auto *button = qobject_cast<QPushButton *>(widget);

    if (loaded)
        open_document();
    // Made for unloaded rows too, where closing changes nothing.
    const Closer closer{this};
    // In this table "Open PDF" is the one control used enabled without a document. The check also
    // stops a row whose document failed to open, since a failed check inside open_document()
    // returns only from that helper.
    QCOMPARE(widget->isEnabled(), loaded || widget == window->open_button);
    if (hover)
        QTest::mouseMove(widget, QPoint(widget->width() / 2, widget->height() / 2));
    // setDown() changes just the appearance and emits no signals, so holding "Open PDF" down does
    // not bring up its dialog.
    if (button)
        button->setDown(down);
    // The order matters: the picture is taken first, then pointer and button are reset, and only
    // then are colours compared. A failing comparison returns at once, and the next row would
    // otherwise start with a hovered or pressed control.
    const Shot shot = grab(*window);
    QTest::mouseMove(window->page_view, QPoint(10, 10));
    if (button)
        button->setDown(false);

    // The view selector is read at its left edge only, the same point that backgrounds_data() uses
    // for it.
    const QList<QPoint> points = button ? background_points(button) : QList<QPoint>{QPoint(4, 16)};
    for (const QPoint &p : points) {
        const QColor actual = shot.at(widget, p);
        QVERIFY2(near(actual, colour, 1), describe(actual, colour));
    }
}

// With a document open the toolbar controls are enabled and keep their
// colours; the search field turns white and keeps its placeholder colour; the
// view selector's list has its own colours.
void TestStyle::look_with_a_document()
{
    open_document();
    const Closer closer{this};
    const Shot shot = grab(*window);
    // A local table instead of data rows, so that one opened document and one grab serve all the
    // points.
    const struct
    {
        QWidget *widget;
        QPoint point;
        QColor colour;
    } expected[] = {
        {window->find_input, QPoint(110, 16), QColor("white")},
        {window->save_button, QPoint(4, 16), QColor("#188038")},
        {window->print_button, QPoint(4, 16), QColor("#7B1FA2")},
        {window->view_selector, QPoint(4, 16), QColor("#1565C0")},
        {window->next_button, QPoint(4, 16), QColor("#334155")},
        {window->add_signature_button, QPoint(4, 16), QColor("#0F766E")},
    };
    for (const auto &e : expected) {
        const QColor actual = shot.at(e.widget, e.point);
        QVERIFY2(near(actual, e.colour, 1), describe(actual, e.colour));
    }

    // The inset of 2 pixels on each side keeps the measurement inside the frame, so the darkest
    // pixel comes from the placeholder text.
    const QColor darkest = shot.extreme(window->find_input, true, window->find_input->rect().adjusted(2, 2, -2, -2));
    QVERIFY2(near(darkest, QColor("#444444"), 3), describe(darkest, QColor("#444444")));
    // A palette keeps separate colours for active, inactive and disabled widgets. Checking the
    // three groups shows that enabling the field or switching windows does not alter the
    // placeholder.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(window->find_input->palette().color(group, QPalette::PlaceholderText), QColor("#444444"));

    // The selector's drop-down list: white items in #1A1A1A, the current one
    // in #1565C0 with white text.
    window->view_selector->showPopup();
    QAbstractItemView *list = window->view_selector->view();
    // The list is a top-level window of its own and does not appear in the grab of the main
    // window. It has to be on screen before it is measured separately.
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    QCOMPARE(list->font().pixelSize(), 14);
    // Makes row 0 the current one and leaves row 1 as the ordinary item to compare with.
    list->setCurrentIndex(list->model()->index(0, 0));
    // visualRect() answers in viewport coordinates, so grabbing the viewport lets the rectangles
    // be used on the image directly.
    const QImage popup = list->viewport()->grab().toImage();
    // Clipped to the image, so that no pixel outside it is read if an item is wider than the
    // visible list.
    const QRect current = list->visualRect(list->model()->index(0, 0)) & popup.rect();
    const QRect other = list->visualRect(list->model()->index(1, 0)) & popup.rect();
    // Ensures that both items are really visible and that points 2 pixels inside each end lie well
    // apart.
    QVERIFY(current.width() > 20 && other.width() > 20);
    const struct
    {
        QPoint point;
        QColor colour;
    } items[] = {
        {QPoint(current.left() + 2, current.center().y()), QColor("#1565C0")},
        {QPoint(current.right() - 2, current.center().y()), QColor("#1565C0")},
        {QPoint(other.right() - 2, other.center().y()), QColor("white")},
    };
    for (const auto &item : items) {
        const QColor actual = popup.pixelColor(item.point);
        QVERIFY2(near(actual, item.colour, 1), describe(actual, item.colour));
    }
    // Like Shot::extreme(), but on the list's image and by lightness. It starts from the corner
    // pixel instead of an outside value, so the rectangle must not be empty.
    auto extreme_in = [&](const QRect &rect, bool darkest) {
        QColor best = popup.pixelColor(rect.topLeft());
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = popup.pixelColor(x, y);
                if (darkest ? c.lightness() < best.lightness() : c.lightness() > best.lightness())
                    best = c;
            }
        return best;
    };
    const QColor other_text = extreme_in(other, true);
    QVERIFY2(near(other_text, QColor("#1A1A1A"), 3), describe(other_text, QColor("#1A1A1A")));
    // The list's text is of normal weight: its thin strokes never cover a
    // pixel fully, so light text on blue only comes close to white.
    const QColor current_text = extreme_in(current, false);
    // With 32 allowed, each channel may go down to 223. The item's blue #1565C0 is far below that,
    // so the check still tells text from background.
    QVERIFY2(near(current_text, QColor("white"), 32), describe(current_text, QColor("white")));
    // The window is shared, so the list must not stay open over it for the next test.
    window->view_selector->hidePopup();
}

void TestStyle::placeholder_palette()
{
    // Read without a document, while look_with_a_document() repeats the check with one open: the
    // colour must not depend on the field's state.
    const QPalette palette = window->find_input->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(palette.color(group, QPalette::PlaceholderText), QColor("#444444"));
    QCOMPARE(window->find_input->placeholderText(), QStringLiteral("Find text"));
}

// The disabled search field draws "Find text" in the placeholder colour.
void TestStyle::placeholder_drawn_in_its_colour()
{
    // A precondition: the field is disabled only without a document, so this also notices one left
    // open by an earlier test.
    QVERIFY(!window->find_input->isEnabled());
    const Shot shot = grab(*window);
    const QColor darkest = shot.extreme(window->find_input, true, window->find_input->rect().adjusted(2, 2, -2, -2));
    QVERIFY2(near(darkest, QColor("#444444"), 3), describe(darkest, QColor("#444444")));
}

void TestStyle::page_view_shadow()
{
    // The page area paints the shadow from the effect's own output (compared
    // pixel for pixel in tst_page_shadow); the page view runs no effect.
    QVERIFY(!window->page_view->graphicsEffect());
    // The caller owns the returned effect, hence the delete below. It is examined only for its
    // settings and is never attached to a widget.
    auto *reference = qobject_cast<QGraphicsDropShadowEffect *>(PageShadow::reference_effect());
    QVERIFY(reference);
    QCOMPARE(reference->blurRadius(), 10.0);
    QCOMPARE(reference->offset(), QPointF(0, 2));
    // Black at an alpha of 45 out of 255, about 18 percent.
    QCOMPARE(reference->color(), QColor(0, 0, 0, 45));
    delete reference;

    // Drawn: darker just below the page than just above it, and the page
    // area's own colour farther out.
    const Shot shot = grab(*window);
    QWidget *page = window->page_view;
    // The middle column, as far as possible from the corners, where the shadow also fades
    // sideways.
    const int x = page->width() / 2;
    const QColor area("#EEECE8");
    // Rows are counted from the page's top edge: height() is the first row below the page, so this
    // is the second, and -2 is the second row above it.
    const QColor below = shot.at(page, QPoint(x, page->height() + 1));
    const QColor above = shot.at(page, QPoint(x, -2));
    // An offset of 2 and a blur radius of 10 reach 12 rows down, from height() to height() + 11.
    // Row height() + 12 is the first one beyond them.
    const QColor far = shot.at(page, QPoint(x, page->height() + 12));
    // The area's lightness is (238 + 232) / 2 = 235, so the shadow must bring it below 227, a
    // visible difference rather than a rounding effect.
    QVERIFY2(below.lightness() < area.lightness() - 8, describe(below, area));
    // Follows from the downward offset: at the same distance from the page, the shadow is stronger
    // below than above.
    QVERIFY2(below.lightness() < above.lightness(), describe(below, above));
    QVERIFY2(near(far, area, 1), describe(far, area));
}

void TestStyle::unstyled_widgets()
{
    QWidget *root = window->centralWidget();
    QWidget *content = window->scroll->parentWidget();
    // A style sheet also applies to the widgets inside the one it is set on, so one on the window
    // or these containers would reach the controls measured above. The casts give the list a
    // single element type, which the loop needs.
    for (QWidget *widget : {static_cast<QWidget *>(window), root, content,
                            static_cast<QWidget *>(window->text_size),
                            static_cast<QWidget *>(window->signature_size)})
        QCOMPARE(widget->styleSheet(), QString());
}

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
