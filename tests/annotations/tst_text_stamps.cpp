// Adding, deleting and resizing text stamps through the Add Text card.

#include "window_session.h"

#include "engine/stamp_layout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

// Drives the Add Text card of a real main window and checks the stamp list behind it. A test that
// needs a document opens one through WindowSession, which returns after the first render. It then
// sets the text field and size slider, adds or deletes by click or direct call, and reads
// text_items and selected_text. These two are the shared state: selected_text is an index into
// text_items, with -1 for no selection. The order of steps matters, because moving the slider
// while a stamp is selected resizes that stamp instead of only setting the next size.
class TestTextStamps : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then calls its partner once per row. The two
    // names must stay in step, or the partner runs without its columns.
    void add_places_the_stamp_centred_data();
    void add_places_the_stamp_centred();
    void blank_text_focuses_the_field();
    void adding_twice_stacks_two_stamps();
    void without_a_document_only_the_label_follows();
    void delete_removes_the_selected_stamp();
    void delete_acts_on_a_stamp_of_another_page();
    void size_slider_resizes_the_selected_stamp_in_place();
    void size_slider_without_selection_sets_the_next_size();
    void the_stamp_keeps_its_layout_data();
    void the_stamp_keeps_its_layout();
};

namespace {

// The glyphs, fonts and metrics of two layouts are the same (what they lay out too).
QString layout_difference(const engine::StampLayout &kept, const engine::StampLayout &fresh)
{
    // Text and size come first, since a mismatch here explains any difference in metrics or glyphs
    // further down.
    if (kept.text != fresh.text || kept.size != fresh.size)
        return QStringLiteral("laid out \"%1\" at %2, not \"%3\" at %4")
            .arg(kept.text).arg(kept.size).arg(fresh.text).arg(fresh.size);
    // There is no tolerance: the same text at the same size is expected to give identical metrics.
    if (kept.advance != fresh.advance || kept.ascent != fresh.ascent || kept.descent != fresh.descent)
        return QStringLiteral("other metrics");
    // This must stay ahead of the loop, which walks both run lists with the index range of `kept`
    // alone.
    if (kept.runs.size() != fresh.runs.size())
        return QStringLiteral("%1 runs, not %2").arg(kept.runs.size()).arg(fresh.runs.size());
    for (qsizetype r = 0; r < kept.runs.size(); ++r) {
        const engine::StampRun &a = kept.runs[r];
        const engine::StampRun &b = fresh.runs[r];
        // The glyph counts are compared before the inner loop for the same reason: `b.glyphs` is
        // indexed by the length of `a.glyphs`.
        if (a.font != b.font || a.glyphs.size() != b.glyphs.size())
            return QStringLiteral("run %1 differs").arg(r);
        for (qsizetype g = 0; g < a.glyphs.size(); ++g)
            if (a.glyphs[g].id != b.glyphs[g].id || a.glyphs[g].origin != b.glyphs[g].origin)
                return QStringLiteral("glyph %1 of run %2 differs").arg(g).arg(r);
    }
    // An empty string means no difference, which is what the callers test with isEmpty().
    return QString();
}

} // namespace

// The expected x is (page width - e) / 2, but at least 8, where the estimated width e is code
// points × size × 0.55. The expected y is half the page height. For "Hello" at 16, e = 5 × 16 ×
// 0.55 = 44, so x = (612 - 44) / 2 = 284 and y = 396.
void TestTextStamps::add_places_the_stamp_centred_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("page_width");
    QTest::addColumn<double>("page_height");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");

    QTest::newRow("five characters at 16") << "Hello" << 16 << 612.0 << 792.0 << "Hello" << 284.0 << 396.0;
    const QString eighty(80, QLatin1Char('W'));
    // e = 704: (612 - 704) / 2 = -46, held at 8; the stamp runs past the edge.
    QTest::newRow("80 characters held at 8") << eighty << 16 << 612.0 << 792.0 << eighty << 8.0 << 396.0;
    // Nine characters remain: e = 79.2.
    QTest::newRow("outer spaces trimmed, inner kept")
        << "  two words \t" << 16 << 612.0 << 792.0 << "two words" << 266.4 << 396.0;
    // No-break space before, em space after: Unicode white space too (e = 17.6).
    QTest::newRow("unicode white space trimmed")
        << QString::fromUtf8("\xC2\xA0Hi\xE2\x80\x83") << 16 << 612.0 << 792.0 << "Hi" << 297.2 << 396.0;
    // Five code points in ten UTF-16 units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(5);
    // The width matches that of "Hello", as both count five: e = 44, x = 284. Counting UTF-16
    // units would give e = 88 and x = 262.
    QTest::newRow("code points, not UTF-16 units") << emoji << 16 << 612.0 << 792.0 << emoji << 284.0 << 396.0;
    // Here e = 2 × 48 × 0.55 = 52.8, so x = (200 - 52.8) / 2 = 73.6. The row shows that the
    // position follows the page's own size and the slider.
    QTest::newRow("small page, size 48") << "Ab" << 48 << 200.0 << 100.0 << "Ab" << 73.6 << 50.0;
}

void TestTextStamps::add_places_the_stamp_centred()
{
    QFETCH(QString, typed);
    QFETCH(int, size);
    QFETCH(double, page_width);
    QFETCH(double, page_height);
    QFETCH(QString, stored);
    QFETCH(double, x);
    QFETCH(double, y);

    WindowSession session;
    fixtures::Page page;
    page.width = page_width;
    page.height = page_height;
    // open() returns only once the page view has a page, so the steps below act on a rendered
    // document.
    QVERIFY(session.open({page}));
    PDFLayoutTest &window = session.window;
    // Nothing is selected yet, so this only sets the size that the coming stamp takes.
    window.text_size->setValue(size);
    window.text_input->setText(typed);
    // Delete is checked as disabled before the click, so that the last line of the test proves a
    // change and not a starting state.
    QVERIFY(!window.delete_text_button->isEnabled());

    QTest::mouseClick(window.add_text_button, Qt::LeftButton);

    QCOMPARE(window.text_items.size(), 1);
    const TextItem &item = window.text_items.front();
    QCOMPARE(item.page, 0);
    QCOMPARE(item.text, stored);
    QCOMPARE(item.size, size);
    // QCOMPARE compares doubles with a small relative tolerance, so values such as 266.4 need no
    // exact binary match.
    QCOMPARE(item.x, x);
    QCOMPARE(item.y, y);
    QCOMPARE(window.selected_text, 0);
    // The field keeps what was typed; the render enabled "Delete Selected".
    QCOMPARE(window.text_input->text(), typed);
    QVERIFY(window.delete_text_button->isEnabled());
}

void TestTextStamps::blank_text_focuses_the_field()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    // The focus is first put on another field. Otherwise the last check could pass because the
    // text field had the focus all along.
    window.find_input->setFocus();
    QCOMPARE(window.focusWidget(), window.find_input);
    window.text_input->setText(QStringLiteral("   \t "));

    QTest::mouseClick(window.add_text_button, Qt::LeftButton);

    QVERIFY(window.text_items.isEmpty());
    QCOMPARE(window.selected_text, -1);
    // focusWidget() of the window tells which child holds the focus even when the window itself is
    // not the active one.
    QCOMPARE(window.focusWidget(), window.text_input);
}

void TestTextStamps::adding_twice_stacks_two_stamps()
{
    WindowSession session;
    QVERIFY(session.open_letter(2));
    PDFLayoutTest &window = session.window;
    // A signature selected before stays selected: adding text leaves it alone.
    window.signatures << session.signature(10, 10, 48, 24);
    window.selected_signature = 0;
    // A new stamp goes on the page shown, so the page is changed before the clicks. Page numbers
    // start at 0, hence page 1 is the second.
    session.show_page(1);
    window.text_input->setText(QStringLiteral("Same"));

    QTest::mouseClick(window.add_text_button, Qt::LeftButton);
    QTest::mouseClick(window.add_text_button, Qt::LeftButton);

    QCOMPARE(window.text_items.size(), 2);
    // Equal text, size and page give equal positions. The second stamp lies exactly on the first
    // and is not nudged aside.
    QCOMPARE(window.text_items[0].x, window.text_items[1].x);
    QCOMPARE(window.text_items[0].y, window.text_items[1].y);
    QCOMPARE(window.text_items[1].page, 1);
    // The newest stamp becomes the selected one, which here is index 1 of two.
    QCOMPARE(window.selected_text, 1);
    QCOMPARE(window.selected_signature, 0);
}

void TestTextStamps::without_a_document_only_the_label_follows()
{
    WindowSession session;
    PDFLayoutTest &window = session.window;
    window.text_input->setText(QStringLiteral("Hello"));
    // A direct call instead of a click exercises the function's own check for a document, whatever
    // state the button is in.
    window.add_text();
    QVERIFY(window.text_items.isEmpty());

    window.text_size->setValue(30);
    QCOMPARE(window.text_size_value->text(), QStringLiteral("30"));
    QVERIFY(window.text_items.isEmpty());

    window.selected_text = 0; // a stale index with nothing behind it
    // Index 0 is out of range in an empty list, so nothing may be removed; the call still has to
    // reset the selection.
    window.delete_text();
    QCOMPARE(window.selected_text, -1);
}

void TestTextStamps::delete_removes_the_selected_stamp()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.signatures << session.signature(10, 10, 48, 24);
    window.selected_signature = 0;
    for (const char *text : {"first", "second", "third"}) {
        window.text_input->setText(QLatin1String(text));
        window.add_text();
    }
    // Each add selects its own stamp, so "third" is selected at this point. Choosing the middle
    // one shows that deletion goes by the selected index and keeps the order of the rest.
    window.selected_text = 1;

    QTest::mouseClick(window.delete_text_button, Qt::LeftButton);

    QCOMPARE(window.text_items.size(), 2);
    QCOMPARE(window.text_items[0].text, QStringLiteral("first"));
    QCOMPARE(window.text_items[1].text, QStringLiteral("third"));
    // The selection is cleared and does not pass to the neighbour that moved into index 1. A
    // second click therefore cannot remove another stamp.
    QCOMPARE(window.selected_text, -1);
    QVERIFY(!window.delete_text_button->isEnabled());
    // The signature selection and the text field are not touched.
    QCOMPARE(window.selected_signature, 0);
    QCOMPARE(window.signatures.size(), 1);
    QCOMPARE(window.text_input->text(), QStringLiteral("third"));
}

void TestTextStamps::delete_acts_on_a_stamp_of_another_page()
{
    WindowSession session;
    QVERIFY(session.open_letter(2));
    PDFLayoutTest &window = session.window;
    window.text_input->setText(QStringLiteral("on page one"));
    window.add_text();
    session.show_page(1);
    // The selection survives a change of page, so the button stays enabled although the selected
    // stamp is not on the page shown.
    QVERIFY(window.delete_text_button->isEnabled());

    QTest::mouseClick(window.delete_text_button, Qt::LeftButton);

    QVERIFY(window.text_items.isEmpty());
    QCOMPARE(window.selected_text, -1);
    QCOMPARE(window.page_number, 1);
}

void TestTextStamps::size_slider_resizes_the_selected_stamp_in_place()
{
    WindowSession session;
    QVERIFY(session.open_letter(2));
    PDFLayoutTest &window = session.window;
    window.text_input->setText(QStringLiteral("grow"));
    window.add_text();
    window.add_text();
    // This is a copy, not a reference. Both stamps start at the same position, so the second one's
    // coordinates serve as the reference for the first.
    const TextItem before = window.text_items[1];
    window.selected_text = 0;
    // The selected stamp lies on another page than the one shown.
    session.show_page(1);

    window.text_size->setValue(40);

    QCOMPARE(window.text_size_value->text(), QStringLiteral("40"));
    QCOMPARE(window.text_items[0].size, 40);
    // The stamp is not centred again at its new size. On a page 612 points wide, "grow" starts at
    // x = 288.4, while centring it at 40 would give 262.
    QCOMPARE(window.text_items[0].x, before.x);
    QCOMPARE(window.text_items[0].y, before.y);
    QCOMPARE(window.text_items[1].size, 16);
    QCOMPARE(window.page_number, 1);
}

void TestTextStamps::size_slider_without_selection_sets_the_next_size()
{
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_input->setText(QStringLiteral("old"));
    window.add_text();
    // Deleting empties the list and clears the selection, so "kept" becomes index 0 below.
    window.delete_text();
    window.text_input->setText(QStringLiteral("kept"));
    window.add_text();
    window.selected_text = -1;

    // With no selection the slider has no stamp to change: the existing one stays at 16, and 6
    // waits for the next add.
    window.text_size->setValue(6);
    QCOMPARE(window.text_size_value->text(), QStringLiteral("6"));
    QCOMPARE(window.text_items[0].size, 16);

    window.add_text();
    QCOMPARE(window.text_items[1].size, 6);
}

// Adding a stamp lays it out once and keeps the layout with it; a new size
// from the slider lays the selected stamp out again, and only that one.
void TestTextStamps::the_stamp_keeps_its_layout_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("Helvetica") << QStringLiteral("Approved");
    QTest::newRow("Latin and Hebrew, two directions") << QStringLiteral("Hello שלום");
    QTest::newRow("Arabic, shaped") << QStringLiteral("مرحبا");
}

void TestTextStamps::the_stamp_keeps_its_layout()
{
    QFETCH(QString, text);
    WindowSession session;
    QVERIFY(session.open_letter());
    PDFLayoutTest &window = session.window;
    window.text_size->setValue(16);
    window.text_input->setText(text);
    window.add_text();
    window.add_text();
    QCOMPARE(window.text_items.size(), 2);
    // std::as_const keeps the range-for from detaching the Qt container, which would copy the
    // items if they were shared.
    for (const TextItem &item : std::as_const(window.text_items)) {
        // QVERIFY leaves the test on failure, so the pointer is known to be set before it is
        // dereferenced below.
        QVERIFY(item.layout);
        const QString difference = layout_difference(*item.layout, engine::layout_stamp(text, 16));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    window.selected_text = 0;
    window.text_size->setValue(40);
    QVERIFY(window.text_items[0].layout);
    QString difference = layout_difference(*window.text_items[0].layout, engine::layout_stamp(text, 40));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(window.text_items[1].layout);
    // The unselected stamp must still match a layout at 16. Had both been laid out again, this
    // would report the size 40.
    difference = layout_difference(*window.text_items[1].layout, engine::layout_stamp(text, 16));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // Without a selection the slider only sets the next stamp's size.
    const std::shared_ptr<const engine::StampLayout> kept = window.text_items[0].layout;
    window.selected_text = -1;
    window.text_size->setValue(6);
    // The pointers are compared, not the contents: even an equal but newly made layout would fail.
    QCOMPARE(window.text_items[0].layout, kept);
}

QTEST_MAIN(TestTextStamps)
#include "tst_text_stamps.moc"
