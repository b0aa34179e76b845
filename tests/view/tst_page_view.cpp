// The page view paints the kept page raster and the overlays at paint time,
// repainting only what a change touches. What reaches the screen after every
// step of a script must be, pixel for pixel, the page rendered whole with the
// overlays painted into it in one pass.

#include "reference_page.h"
#include "view_test_helpers.h"

#include "annotations/signature_canvas.h"
#include "engine/stamp_layout.h"
#include "view/page_scene.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

using namespace view_test;

namespace {

// Collects the regions the page view is asked to paint.
class PaintSpy : public QObject
{
public:
    // The union of the regions since the filter was installed. Nothing clears it, so each
    // measurement takes a new spy.
    QRegion painted;
    int events = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++events;
        }
        // false lets the event go on to the view, which paints as it would without the spy.
        return false;
    }
};

// The word target stands twice on the first page and once on the second, so a search that steps
// through the matches has to change pages.
QByteArray two_pages()
{
    fixtures::Page first;
    first.width = 300;
    first.height = 400;
    first.texts << fixtures::Text{20, 40, 14, QStringLiteral("target on the first page")}
                << fixtures::Text{30, 200, 11, QStringLiteral("Body text in the middle, target")}
                << fixtures::Text{40, 380, 9, QStringLiteral("small print near the bottom")};
    // PDF drawing operators: a filled blue rectangle of 100 by 60, then a line two units wide
    // running nearly from corner to corner of the 300 by 400 page. They give the overlays
    // something other than white to lie on.
    first.raw_content = "0.2 0.5 0.8 rg 150 150 100 60 re f 0 0 0 RG 2 w 10 10 m 290 390 l S\n";
    // Copied to keep the page size; the texts and the drawing are then replaced, so the two pages
    // cannot be mistaken for each other in a comparison.
    fixtures::Page second = first;
    second.texts = {fixtures::Text{50, 100, 18, QStringLiteral("second page target")}};
    second.raw_content = "0.9 0.3 0.1 rg 20 20 80 300 re f\n";
    return fixtures::make_pdf({first, second});
}

// Drives the window the way a user does, through its buttons, sliders and mouse events, one text
// step at a time. It holds references only, so the harness must outlive it. The on_screen
// functions read back what the steps left on the screen, for comparison with a reference image.
struct Script
{
    Harness &h;
    PDFLayoutTest &w;

    // Draws on the signature pad with events sent to the native window, so pad positions are
    // mapped to window positions first. The middle point is halfway across but 20 below the start:
    // from 20,30 to 200,90 it is 110,50, off the straight line, so the ink has a bend.
    void stroke(QPoint from, QPoint to)
    {
        // Null until the window has a native handle, so the window has to be up before a stroke.
        QWindow *handle = w.windowHandle();
        SignatureCanvas *pad = w.signature_canvas;
        QTest::mousePress(handle, Qt::LeftButton, {}, pad->mapTo(&w, from));
        QTest::mouseMove(handle, pad->mapTo(&w, QPoint((from.x() + to.x()) / 2, from.y() + 20)));
        QTest::mouseMove(handle, pad->mapTo(&w, to));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, pad->mapTo(&w, to));
    }

    // Moves in four equal parts, so that several partial repaints follow one another. For 40,-60
    // the offsets are 10,-15, then 20,-30, 30,-45 and 40,-60. Multiplying before dividing makes
    // the last offset exactly the whole distance, where the release then happens.
    void drag(QPoint from, QPoint by)
    {
        QTest::mousePress(w.page_view, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(w.page_view, from + by * i / 4);
        QTest::mouseRelease(w.page_view, Qt::LeftButton, {}, from + by);
    }

    // Aims 4 page units right of the item's x and 3 above its y, then scales to view pixels. An
    // item at 40,100 at scale 1.5 gives 44 × 1.5 = 66 and 97 × 1.5 = 145.5, cut to 145.
    QPoint on_text(int index) const
    {
        const TextItem &item = w.text_items[index];
        return QPoint(int((item.x + 4) * w.render_scale), int((item.y - 3) * w.render_scale));
    }

    // The middle of the signature: at 20,30 with size 100 by 40 and scale 1.5 that is 70 × 1.5 =
    // 105 and 50 × 1.5 = 75.
    QPoint on_signature(int index) const
    {
        const SignatureItem &item = w.signatures[index];
        return QPoint(int((item.x + item.width / 2) * w.render_scale),
                      int((item.y + item.height / 2) * w.render_scale));
    }

    // One step: "verb argument".
    bool run(const QString &step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString verb = words.value(0);
        // The rest is joined again, so a stamp's text may contain spaces: "text Hello world" gives
        // Hello world.
        const QString arg = words.mid(1).join(QLatin1Char(' '));
        // Reads "40,-60" as a point. A missing or unreadable number becomes 0 without an error.
        const auto point = [&] {
            const QStringList xy = arg.split(QLatin1Char(','));
            return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
        };
        if (verb == QLatin1String("text")) {
            w.text_input->setText(arg);
            w.add_text_button->click();
        } else if (verb == QLatin1String("signature")) {
            // The stroke is fixed, so each signature step draws along the same path on the pad.
            stroke(QPoint(20, 30), QPoint(200, 90));
            w.add_signature_button->click();
        } else if (verb == QLatin1String("dragtext")) {
            // Takes the last stamp in the list, so a step must have added one before: with an
            // empty list the index would be -1. The stamp's page must also be the one on show,
            // since the drag happens on the visible view.
            drag(on_text(int(w.text_items.size()) - 1), point());
        } else if (verb == QLatin1String("dragsignature")) {
            drag(on_signature(int(w.signatures.size()) - 1), point());
        } else if (verb == QLatin1String("click")) {
            QTest::mouseClick(w.page_view, Qt::LeftButton, {}, point());
        } else if (verb == QLatin1String("textsize")) {
            w.text_size->setValue(arg.toInt());
        } else if (verb == QLatin1String("signaturesize")) {
            w.signature_size->setValue(arg.toInt());
        } else if (verb == QLatin1String("deletetext")) {
            w.delete_text_button->click();
        } else if (verb == QLatin1String("deletesignature")) {
            w.delete_signature_button->click();
        } else if (verb == QLatin1String("find")) {
            w.find_input->setText(arg);
            w.find_button->click();
        } else if (verb == QLatin1String("findnext")) {
            w.find_next_button->click();
        } else if (verb == QLatin1String("next")) {
            w.next_button->click();
        } else if (verb == QLatin1String("previous")) {
            w.prev_button->click();
        } else if (verb == QLatin1String("mode")) {
            w.view_selector->setCurrentIndex(arg.toInt());
        } else if (verb == QLatin1String("zoomin")) {
            w.plus_button->click();
        } else if (verb == QLatin1String("zoomout")) {
            w.minus_button->click();
        } else {
            // An unknown verb is reported and not skipped, so a misspelt step fails the test by
            // name instead of passing with nothing done.
            return false;
        }
        // A change reaches the screen only after its posted paint events have run, so each known
        // step waits before the caller looks.
        settle();
        return true;
    }

    // The part of the page view that the viewport shows, in page-view pixels.
    QRect visible() const
    {
        // The viewport's rectangle in the view's own coordinates, cut to the view. Scrolled down
        // by 100, the view shows the part starting at y 100; a page smaller than the viewport
        // starts at a negative origin, which the intersection removes.
        const QRect viewport(w.page_view->mapFrom(w.scroll->viewport(), QPoint(0, 0)), w.scroll->viewport()->size());
        return viewport & w.page_view->rect();
    }

    // What the window's backing store holds over the page area's viewport,
    // the page's shadow included.
    QImage viewport_on_screen() const
    {
        // grabWindow takes positions relative to the window, so the viewport's corner is mapped up
        // to it.
        const QPoint at = w.scroll->viewport()->mapTo(&w, QPoint(0, 0));
        const QSize size = w.scroll->viewport()->size();
        return w.screen()->grabWindow(w.winId(), at.x(), at.y(), size.width(), size.height()).toImage();
    }

    // What the window's backing store holds over the visible part of the view.
    QImage on_screen() const
    {
        const QRect part = visible();
        const QPoint at = w.page_view->mapTo(&w, part.topLeft());
        return w.screen()->grabWindow(w.winId(), at.x(), at.y(), part.width(), part.height()).toImage();
    }
};

// Each call makes an image with a cache key of its own, even for the same colour, and a copy keeps
// the key of its source. That is how the reink edit turns into a changed signature.
QImage solid(QColor colour)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Overlays with a highlight, two signatures and two stamps, nothing selected;
// the same images every time (signatures are told apart by their image's key).
PageOverlays two_of_each()
{
    // Static, so that two calls hand out copies with the same keys. Made anew in each call, both
    // signatures would count as changed in every row of the overlay test, even in the one where
    // nothing differs.
    static const QImage red = solid(Qt::red);
    static const QImage blue = solid(Qt::blue);
    PageOverlays overlays;
    // Item positions are in page units and are multiplied by this; the highlight is already in
    // view pixels and is not. The first signature, at 20,30 with size 100 by 40, thus covers about
    // 30,45 with size 150 by 60.
    overlays.scale = 1.5;
    overlays.has_highlight = true;
    overlays.highlight = QRect(10, 10, 50, 20);
    overlays.signatures << SignatureItem{0, red, 20, 30, 100, 40} << SignatureItem{0, blue, 150, 200, 60, 30};
    overlays.text_items << TextItem{0, QStringLiteral("First"), 16, 40, 100}
                        << TextItem{0, QStringLiteral("Second"), 20, 60, 250};
    return overlays;
}

// One edit of the overlays: "verb kind index", e.g. "move text 1".
void edit(PageOverlays &overlays, const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString verb = words.value(0);
    const bool text = words.value(1) == QLatin1String("text");
    // 0 when the word is missing, which is harmless for the highlight verbs because they do not
    // use it. The add verb ignores it too and appends at the end.
    const int index = words.value(2).toInt();
    if (verb == QLatin1String("select")) {
        (text ? overlays.selected_text : overlays.selected_signature) = index;
    } else if (verb == QLatin1String("move")) {
        if (text) {
            overlays.text_items[index].x += 7;
            overlays.text_items[index].y += 3;
        } else {
            // The step is small beside a signature, so the old and the new bounds overlap and the
            // expected region is a union, not two separate rectangles.
            overlays.signatures[index].x -= 5;
            overlays.signatures[index].y += 9;
        }
    } else if (verb == QLatin1String("resize")) {
        if (text)
            overlays.text_items[index].size += 10;
        else
            overlays.signatures[index].width += 20;
    } else if (verb == QLatin1String("retext")) {
        overlays.text_items[index].text += QStringLiteral(" and more");
    } else if (verb == QLatin1String("reink")) {
        // Position and size stay as they are; only the image, and with it the key, is another.
        overlays.signatures[index].image = solid(Qt::green);
    } else if (verb == QLatin1String("drop")) {
        if (text)
            overlays.text_items.removeAt(index);
        else
            overlays.signatures.removeAt(index);
    } else if (verb == QLatin1String("add")) {
        // With two stamps there already, the new one is named text 2 in the list of new bounds.
        if (text)
            overlays.text_items << TextItem{0, QStringLiteral("Third"), 12, 200, 300};
        else
            overlays.signatures << SignatureItem{0, solid(Qt::black), 220, 20, 40, 40};
    } else if (verb == QLatin1String("highlight")) {
        // Moved by 30 with a height of 20, it leaves its old place entirely: rows 10 to 29 become
        // rows 40 to 59.
        overlays.highlight.translate(0, 30);
    } else if (verb == QLatin1String("unhighlight")) {
        // Only the flag changes. The rectangle remains, so bounds must not be asked for by this
        // name once the highlight is gone.
        overlays.has_highlight = false;
    }
}

// The bounds named "kind index" (or "highlight") in `overlays`.
QRect named_bounds(const PageOverlays &overlays, const QString &name)
{
    // Relies on the program's own bounds functions. The tests that use it therefore check which
    // items are chosen, not whether the bounds themselves are large enough; the screen comparisons
    // cover that.
    const QStringList words = name.split(QLatin1Char(' '));
    if (words.value(0) == QLatin1String("highlight"))
        return overlays.highlight;
    const int index = words.value(1).toInt();
    if (words.value(0) == QLatin1String("text"))
        return text_stamp_bounds(overlays.text_items[index], overlays.scale);
    return signature_bounds(overlays.signatures[index], overlays.scale);
}

} // namespace

// Two kinds of test. Those with a Harness work on a real window and compare the screen, or the
// regions painted, with a reference; the last three pairs call overlay_changes, paint_overlays and
// page_part on data built here, with no window at all.
class TestPageView : public QObject
{
    Q_OBJECT

private slots:
    void screen_matches_one_pass_composition_data();
    void screen_matches_one_pass_composition();
    void drag_repaints_only_the_moved_item_data();
    void drag_repaints_only_the_moved_item();
    void render_without_change_paints_nothing();
    void placeholder_until_the_first_page();
    void a_message_in_place_of_the_page_paints_its_background();
    void a_stamp_that_cannot_be_painted_is_left_out_data();
    void a_stamp_that_cannot_be_painted_is_left_out();
    void overlay_changes_cover_what_differs_data();
    void overlay_changes_cover_what_differs();
    void paint_overlays_paints_the_items_meeting_the_area_data();
    void paint_overlays_paints_the_items_meeting_the_area();
    void page_part_copies_the_covering_pixels_data();
    void page_part_copies_the_covering_pixels();
};

void TestPageView::screen_matches_one_pass_composition_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("add a stamp, then a second over it")
        << QStringList{"mode 2", "text Hello world", "text Second stamp"};
    // Growing to size 40 needs more area painted than the stamp had; shrinking to 6 needs the
    // larger old area given back to the page. Each leaves wrong pixels if only one of the two
    // bounds is repainted.
    QTest::newRow("select, drag, resize a stamp")
        << QStringList{"mode 2", "text Drag me", "click 5,5", "dragtext 40,-60", "textsize 40", "dragtext -90,120",
                       "textsize 6"};
    QTest::newRow("signature: add, drag, resize, deselect, delete")
        << QStringList{"mode 2",          "signature",   "dragsignature 30,-100", "signaturesize 60",
                       "dragsignature -70,40", "click 3,3", "deletesignature", "signature", "deletesignature"};
    // Each item is dragged and deleted while the other is there, so a repaint for one has to bring
    // back the other where they overlap, in the same order.
    QTest::newRow("stamp over a signature, frames of both kinds")
        << QStringList{"mode 2", "signature", "text Over the ink", "dragtext -10,15", "dragsignature 5,5",
                       "deletetext", "deletesignature"};
    // Five search steps for three matches, so the script goes on past the last one.
    QTest::newRow("search steps across both pages")
        << QStringList{"mode 2", "find target", "findnext", "findnext", "findnext", "findnext"};
    QTest::newRow("paging keeps items on their pages")
        << QStringList{"mode 2", "text First page", "signature", "next", "text Second page", "previous",
                       "dragsignature 20,20", "next", "previous"};
    // These steps change the scale under items already placed, so neither the raster nor the
    // overlay positions may be kept from before.
    QTest::newRow("mode and zoom changes with overlays")
        << QStringList{"text Scaled", "signature", "find target", "mode 1", "mode 2", "zoomin", "zoomin",
                       "zoomout", "mode 0"};
}

void TestPageView::screen_matches_one_pass_composition()
{
    QFETCH(QStringList, steps);
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"), two_pages())));
    h.window.zoom = 1.0;
    Script script{h, h.window};
    // The checks run after each step and not just at the end, because a later repaint could cover
    // up pixels an earlier step left behind.
    for (const QString &step : steps) {
        QVERIFY2(script.run(step), qPrintable(step));
        // Composed anew each time, since the step may have changed the page, the scale, the items
        // or the selection.
        const QImage expected = reference::compose(h.window);
        QCOMPARE(h.window.page_view->size(), expected.size());
        const QRect part = script.visible();
        // An empty part would compare no pixels and so pass with nothing shown.
        QVERIFY(!part.isEmpty());
        const QImage screen = script.on_screen();
        // The grab is measured in device pixels and the part in logical ones, so this holds only
        // at a device pixel ratio of 1, as does the copy from the reference below.
        QCOMPARE(screen.size(), part.size());
        const reference::Difference shown = reference::compare(screen, expected.copy(part));
        // The difference is located within the visible part; adding the part's corner turns it
        // into a position on the page view.
        QVERIFY2(shown.pixels == 0, qPrintable(QStringLiteral("after \"%1\": %2 pixels differ, first at %3,%4")
                                                   .arg(step)
                                                   .arg(shown.pixels)
                                                   .arg(shown.first.x() + part.x())
                                                   .arg(shown.first.y() + part.y())));
        // Nothing stale around the page either: repainting the whole page
        // area changes nothing on screen.
        const QImage area = script.viewport_on_screen();
        h.window.scroll->viewport()->update();
        settle();
        QVERIFY2(reference::compare(area, script.viewport_on_screen()).pixels == 0,
                 qPrintable(QStringLiteral("stale pixels in the page area after \"%1\"").arg(step)));
        // grab() paints the whole view into an image, including what is scrolled out of sight and
        // cannot be checked on the screen.
        const reference::Difference grabbed = reference::compare(h.window.page_view->grab().toImage(), expected);
        QVERIFY2(grabbed.pixels == 0, qPrintable(QStringLiteral("grab after \"%1\": %2 pixels differ")
                                                     .arg(step)
                                                     .arg(grabbed.pixels)));
    }
}

// One drag move repaints a region around the old and new place of the item,
// not the page; the screen is checked above to show the result exactly.
void TestPageView::drag_repaints_only_the_moved_item_data()
{
    QTest::addColumn<bool>("signature");
    QTest::newRow("stamp") << false;
    QTest::newRow("signature") << true;
}

void TestPageView::drag_repaints_only_the_moved_item()
{
    QFETCH(bool, signature);
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"), two_pages())));
    Script script{h, h.window};
    QVERIFY(script.run(QStringLiteral("mode 2")));
    QVERIFY(script.run(signature ? QStringLiteral("signature") : QStringLiteral("text Moving")));
    const QPoint grab = signature ? script.on_signature(0) : script.on_text(0);
    QTest::mousePress(h.window.page_view, Qt::LeftButton, {}, grab);
    // The press may select the item and repaint its frame. That has to be over before the spy is
    // installed, or it would count as part of the move.
    settle();

    PaintSpy spy;
    h.window.page_view->installEventFilter(&spy);
    const QRect before = signature ? signature_bounds(h.window.signatures[0], h.window.render_scale)
                                   : text_stamp_bounds(h.window.text_items[0], h.window.render_scale);
    // A single move, so that the painted region belongs to one step of a drag and not to a whole
    // path.
    QTest::mouseMove(h.window.page_view, grab + QPoint(12, 9));
    settle();
    // Taken off before the release, whose own repaint is no part of the measurement.
    h.window.page_view->removeEventFilter(&spy);
    const QRect after = signature ? signature_bounds(h.window.signatures[0], h.window.render_scale)
                                  : text_stamp_bounds(h.window.text_items[0], h.window.render_scale);
    QTest::mouseRelease(h.window.page_view, Qt::LeftButton, {}, grab + QPoint(12, 9));

    // With no paint at all the painted region would be empty, and the check that nothing lies
    // outside the moved item would pass for nothing.
    QVERIFY(spy.events >= 1);
    // Painted: the item's old and new place, and no more than the blur margin
    // of the page's shadow around them.
    const QRect moved = (before | after).adjusted(-12, -12, 12, 12);
    // What remains after subtracting the allowed rectangle was painted needlessly.
    QVERIFY2((spy.painted - QRegion(moved)).isEmpty(),
             qPrintable(QStringLiteral("painted %1 outside %2").arg(spy.painted.boundingRect().width())
                            .arg(moved.width())));
    // The old place must be painted to wipe the item away, the new one to show it.
    QVERIFY(spy.painted.contains(before.center()) && spy.painted.contains(after.center()));
    const QRect page = h.window.page_view->rect();
    // Makes sure that the limit above means something: the allowed rectangle must be under a
    // quarter of the page, or a repaint of nearly everything could pass. The 64-bit products keep
    // large pages from overflowing int.
    QVERIFY(qint64(moved.width()) * moved.height() * 4 < qint64(page.width()) * page.height());
}

// A render that changes nothing visible (a press on empty page space with
// nothing selected) repaints nothing; a selection change repaints its frame.
void TestPageView::render_without_change_paints_nothing()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"), two_pages())));
    Script script{h, h.window};
    QVERIFY(script.run(QStringLiteral("mode 2")));
    QVERIFY(script.run(QStringLiteral("text Framed")));
    // Clears any selection first, so that the second press at the same spot has nothing left to
    // change.
    QVERIFY(script.run(QStringLiteral("click 3,3")));
    PaintSpy spy;
    h.window.page_view->installEventFilter(&spy);
    const quint64 renders = h.window.page_view->show_count();
    QVERIFY(script.run(QStringLiteral("click 3,3")));
    // Proves that the press did lead to a render. Without this, no paint events could simply mean
    // that the press had no effect.
    QVERIFY(h.window.page_view->show_count() > renders);
    QCOMPARE(spy.events, 0);
    // Set in the field directly, so nothing happens until render_page compares the new state with
    // the one shown. The spy is still at zero here, so whatever it counts from now on comes from
    // this change.
    h.window.selected_text = 0;
    h.window.render_page();
    settle();
    h.window.page_view->removeEventFilter(&spy);
    QVERIFY(spy.events >= 1);
    QVERIFY(spy.painted.contains(text_stamp_bounds(h.window.text_items[0], h.window.render_scale).center()));
}

void TestPageView::placeholder_until_the_first_page()
{
    Harness h;
    QVERIFY(!h.window.page_view->has_page());
    QCOMPARE(h.window.page_view->text(), QStringLiteral("Open a PDF file"));
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"), two_pages())));
    QVERIFY(h.window.page_view->has_page());
    // The placeholder is the label's text, so it must be cleared once a page is shown.
    QVERIFY(h.window.page_view->text().isEmpty());
}

// A shown page paints every pixel of the view itself, with nothing painted
// beneath it; a message that takes the page's place (a page past the work
// budget) is painted over the view's own background again.
void TestPageView::a_message_in_place_of_the_page_paints_its_background()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"), two_pages())));
    // Called directly, which spares the test a page that really runs past the budget.
    h.window.page_view->show_message(QStringLiteral("This page took too long to draw."));
    const QImage shown = h.window.page_view->grab().toImage();
    const QRect all = shown.rect();
    for (const QPoint corner : {all.topLeft(), all.topRight(), all.bottomLeft(), all.bottomRight()})
        QCOMPARE(shown.pixelColor(corner), QColor(Qt::white));
}

// A stamp whose font cannot be had (its kept layout names a font there is
// not) fails to paint: the page shows as it would without that stamp, the
// other items in their places, and painting goes on.
void TestPageView::a_stamp_that_cannot_be_painted_is_left_out_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("broken_run");   // the run whose font is missing; -1 for all
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("others");      // a signature and a stamp under it, a stamp over it

    QTest::newRow("alone") << QStringLiteral("Broken") << -1 << false << false;
    QTest::newRow("alone, selected") << QStringLiteral("Broken") << -1 << true << false;
    QTest::newRow("among other items") << QStringLiteral("Broken") << -1 << false << true;
    QTest::newRow("among other items, selected") << QStringLiteral("Broken") << -1 << true << true;
    // The mixed scripts must give at least two layout runs. Only the second loses its font, so the
    // first could still be drawn; the stamp has to be left out whole all the same, not shown by
    // half.
    QTest::newRow("its second font missing") << QStringLiteral("Hello שלום") << 1 << true << true;
}

void TestPageView::a_stamp_that_cannot_be_painted_is_left_out()
{
    QFETCH(QString, text);
    QFETCH(int, broken_run);
    QFETCH(bool, selected);
    QFETCH(bool, others);

    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("two.pdf"), two_pages())));
    PDFLayoutTest &w = h.window;
    Script script{h, w};
    QVERIFY(script.run(QStringLiteral("mode 2")));
    // The order of these steps is the order of the list: the other stamp comes before the broken
    // one, and one more follows it further down.
    if (others) {
        QVERIFY(script.run(QStringLiteral("signature")));
        QVERIFY(script.run(QStringLiteral("text Under the broken one")));
    }
    QVERIFY(script.run(QStringLiteral("text ") + text));
    // Stays valid for the rest of the test because later stamps are appended behind it.
    const int broken = int(w.text_items.size()) - 1;
    QVERIFY(w.text_items[broken].layout);
    // A copy, since the stamp holds its layout as shared and const. The changed copy takes its
    // place below.
    engine::StampLayout layout = *w.text_items[broken].layout;
    // Guards the row that names run 1: were the text laid out as a single run, the loop would
    // break nothing and the test would prove nothing.
    QVERIFY(broken_run < layout.runs.size());
    for (int run = 0; run < layout.runs.size(); ++run)
        if (broken_run < 0 || run == broken_run)
            layout.runs[run].font = 9999;
    // Confirms the premise that no font has this number; if one did, the stamp would be painted
    // normally.
    QVERIFY_THROWS_EXCEPTION(engine::Error, engine::stamp_font(9999));
    w.text_items[broken].layout = std::make_shared<const engine::StampLayout>(layout);
    if (others)
        QVERIFY(script.run(QStringLiteral("text Over the broken one")));
    // Set only now, because adding the stamp on top may have moved the selection.
    w.selected_text = selected ? broken : -1;
    w.render_page();
    // The whole view is painted afresh: the program itself never swaps a
    // stamp's layout without a change of its text or size, which repaints it.
    w.page_view->update();
    settle();

    // The page as it is without the broken stamp; with it drawn, it differs.
    const auto without_broken = [&] {
        // Takes the stamp out of the window's list for the length of one composition, then puts
        // list and selection back, so nothing may render the window in between.
        const QList<TextItem> items = w.text_items;
        const int selection = w.selected_text;
        w.text_items.removeAt(broken);
        // Removing an item moves the later ones down by one. With the broken stamp at 1, a
        // selection of 2 becomes 1, a selection of 0 stays, and the broken one's own selection
        // becomes none.
        w.selected_text = selection == broken ? -1 : selection > broken ? selection - 1 : selection;
        const QImage image = reference::compose(w);
        w.text_items = items;
        w.selected_text = selection;
        return image;
    };
    QImage expected = without_broken();
    const std::shared_ptr<const engine::StampLayout> kept = w.text_items[broken].layout;
    // Without the kept layout the reference can draw the stamp again. That picture must differ
    // from the one lacking it, or the comparisons below could not tell a missing stamp from a
    // painted one. The broken layout is put back afterwards.
    w.text_items[broken].layout.reset();
    QVERIFY(reference::compare(reference::compose(w), expected).pixels > 0);
    w.text_items[broken].layout = kept;

    // The screen is checked for the partial paints it went through, the grab for the whole view
    // painted in one go.
    QRect part = script.visible();
    QCOMPARE(reference::compare(script.on_screen(), expected.copy(part)).pixels, 0);
    QCOMPARE(reference::compare(w.page_view->grab().toImage(), expected).pixels, 0);

    // Painting goes on: a stamp added later shows, the broken one still not.
    QVERIFY(script.run(QStringLiteral("text Added later")));
    // The reference and the visible part are both taken again, as the added stamp has changed the
    // items and perhaps the selection.
    expected = without_broken();
    part = script.visible();
    QCOMPARE(reference::compare(script.on_screen(), expected.copy(part)).pixels, 0);
    QCOMPARE(reference::compare(w.page_view->grab().toImage(), expected).pixels, 0);
}

// What overlay_changes repaints when the overlays before are edited into
// those after: the old bounds and the new of just the items that differ.
void TestPageView::overlay_changes_cover_what_differs_data()
{
    QTest::addColumn<QStringList>("before");        // edits of two_of_each()
    QTest::addColumn<QStringList>("after");         // edits of two_of_each()
    QTest::addColumn<QStringList>("old_bounds");    // named in `before`
    QTest::addColumn<QStringList>("new_bounds");    // named in `after`

    const QStringList none;
    QTest::newRow("nothing") << none << none << none << none;
    // Both sides have a selection, so having one is not in itself a reason to repaint; only a
    // difference is.
    QTest::newRow("the same selection") << QStringList{"select text 1", "select signature 0"}
                                        << QStringList{"select text 1", "select signature 0"} << none << none;
    QTest::newRow("a stamp moves") << none << QStringList{"move text 1"} << QStringList{"text 1"}
                                   << QStringList{"text 1"};
    QTest::newRow("a signature moves") << none << QStringList{"move signature 0"} << QStringList{"signature 0"}
                                       << QStringList{"signature 0"};
    QTest::newRow("a stamp and a signature move")
        << none << QStringList{"move text 0", "move signature 1"} << QStringList{"text 0", "signature 1"}
        << QStringList{"text 0", "signature 1"};
    QTest::newRow("a stamp grows") << none << QStringList{"resize text 0"} << QStringList{"text 0"}
                                   << QStringList{"text 0"};
    // The text gets longer, so the new bounds are not the old ones and both have to be covered.
    QTest::newRow("a stamp's text changes") << none << QStringList{"retext text 1"} << QStringList{"text 1"}
                                            << QStringList{"text 1"};
    QTest::newRow("a signature widens") << none << QStringList{"resize signature 1"}
                                        << QStringList{"signature 1"} << QStringList{"signature 1"};
    // Nothing but the image's key differs here, so a comparison of position and size alone would
    // miss it.
    QTest::newRow("a signature's ink changes") << none << QStringList{"reink signature 0"}
                                               << QStringList{"signature 0"} << QStringList{"signature 0"};
    // named_bounds takes no account of the selection, so both names give one rectangle, and that
    // rectangle has to be large enough for the frame.
    QTest::newRow("a stamp is selected") << none << QStringList{"select text 0"} << QStringList{"text 0"}
                                         << QStringList{"text 0"};
    // One loses its frame and the other gains one, so both are repainted although neither has
    // moved.
    QTest::newRow("the selection goes from one signature to the other")
        << QStringList{"select signature 0"} << QStringList{"select signature 1"}
        << QStringList{"signature 0", "signature 1"} << QStringList{"signature 0", "signature 1"};
    QTest::newRow("a stamp is added") << none << QStringList{"add text 0"} << none << QStringList{"text 2"};
    QTest::newRow("a signature is added") << none << QStringList{"add signature 0"} << none
                                          << QStringList{"signature 2"};
    QTest::newRow("the last stamp goes") << none << QStringList{"drop text 1"} << QStringList{"text 1"} << none;
    // The second signature moves down into the first one's place.
    QTest::newRow("the first signature goes")
        << none << QStringList{"drop signature 0"} << QStringList{"signature 0", "signature 1"}
        << QStringList{"signature 0"};
    QTest::newRow("the highlight moves") << none << QStringList{"highlight"} << QStringList{"highlight"}
                                         << QStringList{"highlight"};
    // No new bounds: the old place only has to be wiped.
    QTest::newRow("the highlight goes") << none << QStringList{"unhighlight"} << QStringList{"highlight"} << none;
}

void TestPageView::overlay_changes_cover_what_differs()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, old_bounds);
    QFETCH(QStringList, new_bounds);

    // Both sides start from the same set, so the edits listed in the row are the only differences
    // between them.
    PageOverlays old_overlays = two_of_each();
    for (const QString &step : before)
        edit(old_overlays, step);
    PageOverlays new_overlays = two_of_each();
    for (const QString &step : after)
        edit(new_overlays, step);
    QRegion expected;
    for (const QString &name : old_bounds)
        expected += named_bounds(old_overlays, name);
    for (const QString &name : new_bounds)
        expected += named_bounds(new_overlays, name);

    // Equality is strict both ways: an item left out fails, and so does a region any larger than
    // the bounds. What counts is the area covered, not the order in which the rectangles were
    // added.
    const QRegion changed = overlay_changes(old_overlays, new_overlays);
    QVERIFY2(changed == expected, qPrintable(QStringLiteral("%1 rectangles over %2 x %3, not %4 over %5 x %6")
                                                 .arg(changed.rectCount())
                                                 .arg(changed.boundingRect().width())
                                                 .arg(changed.boundingRect().height())
                                                 .arg(expected.rectCount())
                                                 .arg(expected.boundingRect().width())
                                                 .arg(expected.boundingRect().height())));
}

// paint_overlays paints, whole and in their order, the items whose bounds meet
// the area, and nothing of the others.
void TestPageView::paint_overlays_paints_the_items_meeting_the_area_data()
{
    QTest::addColumn<QString>("area");          // a corner of these bounds, or "none"
    QTest::addColumn<QStringList>("painted");   // bounds named as in named_bounds

    QTest::newRow("none") << QStringLiteral("none") << QStringList{};
    QTest::newRow("the highlight") << QStringLiteral("highlight") << QStringList{"highlight"};
    QTest::newRow("a signature") << QStringLiteral("signature 1") << QStringList{"signature 1"};
    QTest::newRow("a stamp") << QStringLiteral("text 0") << QStringList{"text 0"};
    QTest::newRow("the selected stamp") << QStringLiteral("text 1") << QStringList{"text 1"};
    QTest::newRow("all") << QStringLiteral("all")
                         << QStringList{"highlight", "signature 0", "signature 1", "text 0", "text 1"};
}

void TestPageView::paint_overlays_paints_the_items_meeting_the_area()
{
    QFETCH(QString, area);
    QFETCH(QStringList, painted);

    PageOverlays overlays = two_of_each();
    // One of each kind is selected, so the rows for text 1 and signature 1 also cover the frame.
    overlays.selected_text = 1;
    overlays.selected_signature = 1;
    QImage page(500, 450, QImage::Format_RGB32);
    page.fill(Qt::white);
    const QRect everywhere = page.rect();

    QImage all = page;
    {
        // The block ends the painter before the image is read; an image must not be used elsewhere
        // while a painter is still active on it.
        QPainter painter(&all);
        paint_overlays(painter, overlays, everywhere);
    }
    QImage image = page;
    {
        // The smallest area that can meet an item, on the edge where being off by one shows first.
        // QRect's bottomRight is inclusive, so this pixel is still inside the bounds. It also
        // shows that items are not clipped to the area: one pixel must bring out the whole item.
        QRect meets;   // one pixel: the bottom-right corner of the item's bounds
        if (area == QLatin1String("all"))
            meets = everywhere;
        else if (area != QLatin1String("none"))
            meets = QRect(named_bounds(overlays, area).bottomRight(), QSize(1, 1));
        else
            meets = QRect(490, 5, 5, 5);
        QPainter painter(&image);
        paint_overlays(painter, overlays, meets);
    }

    // Each painted item is there whole, as when everything is painted; the
    // rest of the image is the page.
    QRegion items;
    for (const QString &name : painted)
        items += named_bounds(overlays, name);
    // If painting everything left the page white, each comparison below would hold without saying
    // anything.
    QVERIFY(reference::compare(all, page).pixels > 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Relies on the items of two_of_each lying clear of one another. An unlisted item
            // reaching into a listed one's bounds would be in the full picture but not in this
            // one, and would fail the row.
            const QRgb expected = items.contains(QPoint(x, y)) ? all.pixel(x, y) : page.pixel(x, y);
            if (image.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    }
    // Asks for at least one changed pixel inside each listed item's bounds, so an item that paints
    // nothing in either picture is noticed.
    for (const QString &name : painted) {
        const QRect bounds = named_bounds(overlays, name);
        QVERIFY2(reference::compare(image.copy(bounds), page.copy(bounds)).pixels > 0, qPrintable(name));
    }
}

// A part of the page raster: the device pixels under the logical rectangle,
// each one the raster's own, white where it runs past the raster.
void TestPageView::page_part_copies_the_covering_pixels_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("rect");

    // One format has three bytes to a pixel and the other four, so copying by byte offsets has to
    // work for both.
    for (const auto &[name, format] : {std::pair{"RGB888", QImage::Format_RGB888},
                                       std::pair{"RGB32", QImage::Format_RGB32}}) {
        QTest::addRow("%s, inside", name) << int(format) << 1.0 << QRect(3, 2, 9, 5);
        // Covers columns 15 to 24 and rows 10 to 17 of a 20 by 14 raster, so the last five columns
        // and four rows must come out white.
        QTest::addRow("%s, past the right and bottom", name) << int(format) << 1.0 << QRect(15, 10, 10, 8);
        // The first two columns and three rows lie before the raster, where a copy from a negative
        // offset would read outside it.
        QTest::addRow("%s, past the top-left corner", name) << int(format) << 1.0 << QRect(-2, -3, 6, 6);
        // From 1.5 to 9 device pixels across and 1.5 to 6 down: the left and top edges fall inside
        // a pixel, which the part has to take in whole.
        QTest::addRow("%s, ratio 1.5, inside", name) << int(format) << 1.5 << QRect(1, 1, 5, 3);
        // From 15 to 22.5 device pixels across, past the 20 there are.
        QTest::addRow("%s, ratio 1.5, past the right", name) << int(format) << 1.5 << QRect(10, 3, 5, 3);
        // From 10 to 18 device pixels down, past the 14 there are.
        QTest::addRow("%s, ratio 2, past the bottom", name) << int(format) << 2.0 << QRect(2, 5, 4, 4);
    }
}

void TestPageView::page_part_copies_the_covering_pixels()
{
    QFETCH(int, format);
    QFETCH(double, ratio);
    QFETCH(QRect, rect);

    // 20 × 14 device pixels, each its own colour.
    QImage page(20, 14, QImage::Format(format));
    // Red depends on x alone and green on y alone, so no two pixels are equal and a shift by one
    // in either direction shows. The values stay in range: 19 × 12 = 228, 13 × 18 = 234, and blue
    // is never below 255 - 95 - 39 = 121.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            page.setPixel(x, y, qRgb(x * 12, y * 18, 255 - x * 5 - y * 3));
    page.setDevicePixelRatio(ratio);

    QPointF origin;
    const QImage part = page_part(page, rect, &origin);
    const QRect device = device_rect(rect, ratio);
    QCOMPARE(part.format(), page.format());
    QCOMPARE(part.devicePixelRatio(), ratio);
    // Not cut to the raster: the part has the full size asked for, with the white included.
    QCOMPARE(part.size(), device.size());
    // The part begins on a whole device pixel, which need not be a whole logical one: device pixel
    // 1 at ratio 1.5 lies at 0.667. Hence a QPointF, and not the corner of the rectangle asked
    // for.
    QCOMPARE(origin, QPointF(device.left() / ratio, device.top() / ratio));
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const QPoint at = device.topLeft() + QPoint(x, y);
            // The position may be negative or past the end, so it is tested before the raster is
            // read.
            const QRgb expected = page.rect().contains(at) ? page.pixel(at) : qRgb(255, 255, 255);
            if (part.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 of the part").arg(x).arg(y)));
        }
    }
}

QTEST_MAIN(TestPageView)
#include "tst_page_view.moc"
