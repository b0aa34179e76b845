// View modes, zoom steps, paging, re-fitting on resize and the centring in
// manual mode, driven through the window's own controls.

#include "view_test_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace view_test;

namespace {

// The clicks go through the button's own event handling, so a disabled button ignores them. Tests
// that step past a limit call adjust_zoom() or change_page() directly instead.
void click(QPushButton *button, int times = 1)
{
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data supplies the rows for the slot of the
// same name without that ending. Each test builds its own Harness, so no window state carries over
// between tests or rows. The selector indexes used throughout are 0 for fit width, 1 for fit page
// and 2 for manual.
class ViewModesTest : public QObject
{
    Q_OBJECT

private slots:
    void selector_sets_the_mode();
    void choosing_manual_again_keeps_the_stepped_zoom();
    void modes_without_document_are_only_recorded();
    void zoom_in_reaches_4_in_12_steps();
    void zoom_out_reaches_a_quarter_in_3_steps();
    void zoom_step_out_of_a_fit_mode_data();
    void zoom_step_out_of_a_fit_mode();
    void zoom_without_document_does_nothing();
    void paging_stops_at_both_ends();
    void one_page_document_disables_paging();
    void paging_keeps_mode_zoom_and_selections();
    void paging_keeps_the_vertical_scroll();
    void manual_render_centres_horizontally();
    void manual_render_leaves_a_narrow_page_alone();
    void fit_render_does_not_centre();
    void resize_refits_in_fit_modes_only_data();
    void resize_refits_in_fit_modes_only();
    void resize_without_document_draws_nothing();
    void fit_is_made_once_data();
    void fit_is_made_once();
};

// There is no settle() between a choice and its checks, so the mode, scale, label and page size
// must be up to date by the time setCurrentIndex() returns.
void ViewModesTest::selector_sets_the_mode()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("letter.pdf"), fixtures::make_numbered_pdf(1))));
    h.window.view_selector->setCurrentIndex(2);
    QCOMPARE(h.window.view_mode, ViewMode::manual);
    QCOMPARE(h.window.zoom, 1.0);
    QCOMPARE(h.window.render_scale, 1.0);
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("100%"));
    QCOMPARE(h.window.page_view->size(), QSize(612, 792));

    click(h.window.plus_button, 6);
    QCOMPARE(h.window.zoom, 2.5);
    h.window.view_selector->setCurrentIndex(1);
    QCOMPARE(h.window.view_mode, ViewMode::page);
    QCOMPARE(h.window.zoom, 2.5);   // kept, not used
    const int ah = available_height(h.window);
    // The smaller ratio wins, so that the whole page fits. A viewport of 900 by 700 would leave
    // 896 by 696, and min(896/612, 696/792) is about 0.88, set by the height.
    QCOMPARE(h.window.render_scale, std::min(double(available_width(h.window)) / 612, ah / 792.0));
    h.window.view_selector->setCurrentIndex(2);
    QCOMPARE(h.window.zoom, 1.0);   // not 2.5
    QCOMPARE(h.window.render_scale, 1.0);
    h.window.view_selector->setCurrentIndex(0);
    QCOMPARE(h.window.view_mode, ViewMode::width);
    QCOMPARE(h.window.zoom, 1.0);
}

void ViewModesTest::choosing_manual_again_keeps_the_stepped_zoom()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("letter.pdf"), fixtures::make_numbered_pdf(1))));
    h.window.view_selector->setCurrentIndex(2);
    QSignalSpy selector_changes(h.window.view_selector, &QComboBox::currentIndexChanged);
    click(h.window.plus_button);
    QCOMPARE(h.window.zoom, 1.25);
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("125%"));
    // The entry keeps its text at a zoom of 1.25; the real percentage is in zoom_info.
    QCOMPARE(h.window.view_selector->currentText(), QStringLiteral("100%"));
    QCOMPARE(selector_changes.count(), 0);
    // Its index does not change, so nothing runs.
    h.window.view_selector->setCurrentIndex(2);
    QCOMPARE(h.window.zoom, 1.25);
    // Via another entry it goes back to 1.0.
    h.window.view_selector->setCurrentIndex(0);
    h.window.view_selector->setCurrentIndex(2);
    QCOMPARE(h.window.zoom, 1.0);
    QCOMPARE(h.window.render_scale, 1.0);
}

void ViewModesTest::modes_without_document_are_only_recorded()
{
    Harness h;
    // A zoom other than 1.0 tells the two modes apart: choosing page must leave 2.0 alone,
    // choosing manual must put it back to 1.0 even with nothing open.
    h.window.zoom = 2.0;
    h.window.change_view_mode(1);
    QCOMPARE(h.window.view_mode, ViewMode::page);
    QCOMPARE(h.window.zoom, 2.0);
    h.window.change_view_mode(2);
    QCOMPARE(h.window.view_mode, ViewMode::manual);
    QCOMPARE(h.window.zoom, 1.0);
    settle();
    QVERIFY(!h.window.page_view->has_page());
    QCOMPARE(h.window.page_info->text(), QStringLiteral("No PDF"));
}

void ViewModesTest::zoom_in_reaches_4_in_12_steps()
{
    Harness h;
    QVERIFY(h.open(h.write_pages(QStringLiteral("small.pdf"), {blank_page(100, 50)})));
    h.window.view_selector->setCurrentIndex(2);
    QList<double> zooms;
    for (int i = 0; i < 12; ++i) {
        QVERIFY(h.window.plus_button->isEnabled());
        click(h.window.plus_button);
        zooms << h.window.zoom;
    }
    // Twelve steps of 0.25 take 1.0 to 4.0. Quarters are exact in binary, so the values can be
    // compared without a tolerance.
    QCOMPARE(zooms, (QList<double>{1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 2.75, 3.0, 3.25, 3.5, 3.75, 4.0}));
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("400%"));
    QCOMPARE(h.window.page_view->size(), QSize(400, 200));
    QVERIFY(!h.window.plus_button->isEnabled());
    QVERIFY(h.window.minus_button->isEnabled());
    // Called anyway, the step is absorbed and the page drawn again.
    const qint64 shown = pixmap_key(h.window);
    // 4.0 + 0.25 is held at 4.0. The button is disabled by now, so the step needs a direct call.
    h.window.adjust_zoom(0.25);
    QCOMPARE(h.window.zoom, 4.0);
    QVERIFY(pixmap_key(h.window) != shown);
}

void ViewModesTest::zoom_out_reaches_a_quarter_in_3_steps()
{
    Harness h;
    // The height of 60 keeps the smallest size whole: 60 * 0.25 is 15, where 50 would give 12.5.
    QVERIFY(h.open(h.write_pages(QStringLiteral("small.pdf"), {blank_page(100, 60)})));
    h.window.view_selector->setCurrentIndex(2);
    QList<double> zooms;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(h.window.minus_button->isEnabled());
        click(h.window.minus_button);
        zooms << h.window.zoom;
    }
    QCOMPARE(zooms, (QList<double>{0.75, 0.5, 0.25}));
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("25%"));
    QCOMPARE(h.window.page_view->size(), QSize(25, 15));
    QVERIFY(!h.window.minus_button->isEnabled());
    QVERIFY(h.window.plus_button->isEnabled());
    const qint64 shown = pixmap_key(h.window);
    // 0.25 - 0.25 would be 0; the lower limit holds it at 0.25, and the page is still drawn again.
    h.window.adjust_zoom(-0.25);
    QCOMPARE(h.window.zoom, 0.25);
    QVERIFY(pixmap_key(h.window) != shown);
}

void ViewModesTest::zoom_step_out_of_a_fit_mode_data()
{
    QTest::addColumn<int>("selector");
    // The page is sized as a multiple of the available area, so a row's fitted scale is the
    // inverse of these factors whatever the window measures: 1/60 of the width fits at 60, 20
    // widths fit at 0.05.
    QTest::addColumn<double>("width_per_aw");
    QTest::addColumn<double>("height_per_ah");
    QTest::addColumn<double>("drawn");
    QTest::addColumn<QString>("fitted_label");
    QTest::addColumn<double>("delta");
    QTest::addColumn<double>("zoom");
    // Fit page takes min(60, 120) = 60, which the label shows as 6000% while the page is drawn at
    // the cap of 4.0.
    QTest::newRow("drawn at 4.0 (6000%), + stays at 4.0")
        << 1 << 1.0 / 60 << 1.0 / 120 << 4.0 << "6000%" << 0.25 << 4.0;
    // The step starts from the drawn scale: 4.0 - 0.25 = 3.75. Starting from the fitted 60 would
    // give 59.75 and end at 4.0.
    QTest::newRow("drawn at 4.0 (6000%), - gives 3.75")
        << 1 << 1.0 / 60 << 1.0 / 120 << 4.0 << "6000%" << -0.25 << 3.75;
    // Fit width gives 1/20 = 0.05, but the page is drawn at 0.1. 0.1 - 0.25 is below zero, so the
    // zoom ends at the manual minimum of 0.25 and the page grows on a step down.
    QTest::newRow("drawn at 0.1 (5%), - gives 0.25") << 0 << 20.0 << 0.5 << 0.1 << "5%" << -0.25 << 0.25;
    // The height decides: min(100, 3/8) = 0.375. Adding 0.25 gives 0.625, exactly between 0.62 and
    // 0.63, and the tie goes to the even digit.
    QTest::newRow("fitted at 0.375, + gives 0.62") << 1 << 0.01 << 8.0 / 3 << 0.375 << "38%" << 0.25 << 0.62;
}

void ViewModesTest::zoom_step_out_of_a_fit_mode()
{
    QFETCH(int, selector);
    QFETCH(double, width_per_aw);
    QFETCH(double, height_per_ah);
    QFETCH(double, drawn);
    QFETCH(QString, fitted_label);
    QFETCH(double, delta);
    QFETCH(double, zoom);
    Harness h;
    // 0.375 is exact only for an available height that 3 divides.
    QVERIFY(h.make_available_height_multiple_of(3));
    const double pw = available_width(h.window) * width_per_aw;
    // With an available height of 600, the 8/3 row makes a page 1600 high, and 600 / 1600 is
    // 0.375.
    const double ph = available_height(h.window) * height_per_ah;
    QVERIFY(h.open(h.write_pages(QStringLiteral("page.pdf"), {blank_page(pw, ph)})));
    // Selector 0 is already current after open(), so for that row this changes nothing and the
    // render made on opening is the one checked.
    h.window.view_selector->setCurrentIndex(selector);
    settle();
    QCOMPARE(h.window.render_scale, drawn);
    QCOMPARE(h.window.zoom_info->text(), fitted_label);

    QSignalSpy selector_changes(h.window.view_selector, &QComboBox::currentIndexChanged);
    click(delta > 0 ? h.window.plus_button : h.window.minus_button);
    QCOMPARE(h.window.zoom, zoom);
    QCOMPARE(h.window.view_mode, ViewMode::manual);
    QCOMPARE(h.window.view_selector->currentIndex(), 2);
    // The step moves the selector to manual without its signal. Had the signal run the mode
    // change, the zoom would be back at 1.0, as when manual is chosen by hand.
    QCOMPARE(selector_changes.count(), 0);
    QCOMPARE(h.window.render_scale, zoom);
    QCOMPARE(h.window.zoom_info->text(), QString::number(qRound(zoom * 100)) + QLatin1Char('%'));
}

void ViewModesTest::zoom_without_document_does_nothing()
{
    Harness h;
    // With no document a zoom step must not even leave fit width, which it does when a page is
    // open.
    h.window.adjust_zoom(0.25);
    QCOMPARE(h.window.zoom, 1.0);
    QCOMPARE(h.window.view_mode, ViewMode::width);
    QCOMPARE(h.window.view_selector->currentIndex(), 0);
    h.window.change_page(1);
    QCOMPARE(h.window.page_number, 0);
}

void ViewModesTest::paging_stops_at_both_ends()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("three.pdf"), fixtures::make_numbered_pdf(3))));
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/3"));
    QVERIFY(!h.window.prev_button->isEnabled());
    QVERIFY(h.window.next_button->isEnabled());
    qint64 shown = pixmap_key(h.window);
    h.window.change_page(-1);
    QCOMPARE(h.window.page_number, 0);
    QCOMPARE(pixmap_key(h.window), shown);   // no render

    click(h.window.next_button);
    QCOMPARE(h.window.page_info->text(), QStringLiteral("2/3"));
    QVERIFY(h.window.prev_button->isEnabled());
    QVERIFY(h.window.next_button->isEnabled());
    click(h.window.next_button);
    QCOMPARE(h.window.page_info->text(), QStringLiteral("3/3"));
    QVERIFY(h.window.prev_button->isEnabled());
    QVERIFY(!h.window.next_button->isEnabled());
    shown = pixmap_key(h.window);
    // From page index 2 these lead to 3, 7, -1 and -98. A step out of range is refused whole, not
    // shortened to the nearest page: -3 stays at 2 instead of going to 0.
    for (int delta : {1, 5, -3, -100}) {
        h.window.change_page(delta);
        QCOMPARE(h.window.page_number, 2);
    }
    QCOMPARE(pixmap_key(h.window), shown);
    h.window.change_page(-2);
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/3"));
}

void ViewModesTest::one_page_document_disables_paging()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("one.pdf"), fixtures::make_numbered_pdf(1))));
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/1"));
    QVERIFY(!h.window.prev_button->isEnabled());
    QVERIFY(!h.window.next_button->isEnabled());
}

void ViewModesTest::paging_keeps_mode_zoom_and_selections()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("three.pdf"), fixtures::make_numbered_pdf(3))));
    h.window.view_selector->setCurrentIndex(2);
    click(h.window.minus_button);
    // The stamp and the match are put straight into the window's lists, which keeps the dialogs
    // and the search itself out of the test.
    h.window.text_items << TextItem{0, QStringLiteral("Here"), 16, 50, 80};
    h.window.selected_text = 0;
    h.window.search_matches << SearchMatch{0, QRectF(36, 36, 50, 14)};
    h.window.search_index = 0;
    click(h.window.next_button);
    QCOMPARE(h.window.page_number, 1);
    QCOMPARE(h.window.view_mode, ViewMode::manual);
    QCOMPARE(h.window.zoom, 0.75);
    QCOMPARE(h.window.render_scale, 0.75);
    QCOMPARE(h.window.selected_text, 0);
    QCOMPARE(h.window.search_index, 0);
    QVERIFY(h.window.delete_text_button->isEnabled());
}

void ViewModesTest::paging_keeps_the_vertical_scroll()
{
    Harness h;
    // Fit width scales the page by its width of 400, so the height of 2000 ends up far beyond the
    // viewport.
    QVERIFY(h.open(h.write(QStringLiteral("tall.pdf"), fixtures::make_numbered_pdf(2, 400, 2000))));
    // Once the bar shows, the fit measures the narrower viewport; from the
    // second render on, pages of one size come out alike.
    h.window.render_page();
    settle();
    QScrollBar *bar = h.window.scroll->verticalScrollBar();
    // With an empty range the value would be 0 on both pages and the test would show nothing.
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    click(h.window.next_button);
    settle();
    QCOMPARE(h.window.page_number, 1);
    QCOMPARE(bar->value(), bottom);
    QCOMPARE(bar->value(), bar->maximum());
}

void ViewModesTest::manual_render_centres_horizontally()
{
    Harness h;
    // At a zoom of 1.0 one point is one pixel, so the page below comes out exactly vw + 301 pixels
    // wide.
    const int vw = h.window.scroll->viewport()->width();
    // 301 pixels wider than the viewport and short enough for no vertical bar.
    QVERIFY(h.open(h.write_pages(QStringLiteral("wide.pdf"), {blank_page(vw + 301, 200)})));
    h.window.view_selector->setCurrentIndex(2);
    QScrollBar *bar = h.window.scroll->horizontalScrollBar();
    // The centring is posted: it waits for the new scroll range.
    QTRY_VERIFY(bar->maximum() > bar->minimum());
    settle();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 301);
    // The middle of 0 to 301 is 150.5, which comes out as 150.
    QCOMPARE(bar->value(), 150);

    // Every manual render puts it back once the posted centring has run.
    bar->setValue(0);
    h.window.render_page();
    // Still 0 right after the render, since the posted centring has not had its turn in the event
    // loop.
    QCOMPARE(bar->value(), 0);
    settle();
    QCOMPARE(bar->value(), 150);
}

void ViewModesTest::manual_render_leaves_a_narrow_page_alone()
{
    Harness h;
    QVERIFY(h.open(h.write_pages(QStringLiteral("narrow.pdf"), {blank_page(200, 200)})));
    h.window.view_selector->setCurrentIndex(2);
    settle();
    QScrollBar *bar = h.window.scroll->horizontalScrollBar();
    QCOMPARE(bar->maximum(), bar->minimum());
    QCOMPARE(bar->value(), bar->minimum());
}

void ViewModesTest::fit_render_does_not_centre()
{
    Harness h;
    // Fitted at 0.05 but drawn at 0.1: wider than the viewport.
    QVERIFY(h.open(h.write_pages(QStringLiteral("huge.pdf"), {blank_page(available_width(h.window) * 20.0, 400)})));
    QScrollBar *bar = h.window.scroll->horizontalScrollBar();
    // With a viewport 900 wide the page is 896 * 20 = 17920 points, drawn at 0.1 as 1792 pixels,
    // which leaves 892 to scroll.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    h.window.render_page();
    // Gives a posted centring the chance to run; without this a value of 0 would prove nothing.
    settle();
    QCOMPARE(bar->value(), 0);
}

void ViewModesTest::resize_refits_in_fit_modes_only_data()
{
    QTest::addColumn<int>("selector");
    QTest::addColumn<bool>("refits");
    QTest::newRow("fit width") << 0 << true;
    QTest::newRow("fit page") << 1 << true;
    QTest::newRow("manual") << 2 << false;
}

void ViewModesTest::resize_refits_in_fit_modes_only()
{
    QFETCH(int, selector);
    QFETCH(bool, refits);
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("letter.pdf"), fixtures::make_numbered_pdf(1))));
    if (selector != 0)
        h.window.view_selector->setCurrentIndex(selector);
    settle();
    const qint64 shown = pixmap_key(h.window);
    const double scale = h.window.render_scale;
    // Only the height grows. Fit width may come out at the same scale, so for that row the test
    // asks for a new render and not for a new scale.
    h.window.resize(h.window.width(), h.window.height() + 150);
    settle();
    // 918 is the opening height of 768 plus 150, so this also shows that the resize was taken in
    // full.
    QCOMPARE(h.window.height(), 918);
    if (!refits) {
        QCOMPARE(pixmap_key(h.window), shown);
        QCOMPARE(h.window.render_scale, scale);
        return;
    }
    QVERIFY(pixmap_key(h.window) != shown);
    if (selector == 1) {
        // Fit page follows the new height.
        QVERIFY(h.window.render_scale > scale);
        QCOMPARE(h.window.render_scale, available_height(h.window) / 792.0);
    }
}

void ViewModesTest::resize_without_document_draws_nothing()
{
    Harness h;
    h.window.resize(h.window.width(), 900);
    // A refit posted by the resize would run here, before the check that the opening text is still
    // shown.
    settle();
    QVERIFY(!h.window.page_view->has_page());
    QCOMPARE(h.window.page_view->text(), QStringLiteral("Open a PDF file"));
}

// A fit is made for the page area without its scroll bars, so the size shown
// after opening or choosing a mode is the size every later render keeps: a
// press on the page (which draws it again) changes nothing.
void ViewModesTest::fit_is_made_once_data()
{
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QList<int>>("modes");   // selector indexes chosen in turn after opening
    QTest::newRow("fit width, a page taller than the area") << QSizeF(612, 792) << QList<int>{};
    QTest::newRow("fit width, a landscape page") << QSizeF(792, 612) << QList<int>{};
    QTest::newRow("fit page after fit width showed the bar") << QSizeF(612, 792) << QList<int>{1};
    QTest::newRow("fit width again after fit page") << QSizeF(612, 792) << QList<int>{1, 0};
    QTest::newRow("fit width after 100 %") << QSizeF(612, 792) << QList<int>{2, 0};
    QTest::newRow("fit page after 100 %") << QSizeF(612, 792) << QList<int>{2, 1};
}

void ViewModesTest::fit_is_made_once()
{
    QFETCH(QSizeF, page);
    QFETCH(QList<int>, modes);
    Harness h;
    QVERIFY(h.open(h.write_pages(QStringLiteral("fit.pdf"), {blank_page(page.width(), page.height())})));
    for (int mode : modes) {
        h.window.view_selector->setCurrentIndex(mode);
        // Lets each mode's render and scroll bar updates finish before the next choice is made.
        settle();
    }
    const QSize shown = h.window.page_view->size();
    const QString percent = h.window.zoom_info->text();
    // The scale is kept as well, because the label holds whole percents and the size whole pixels,
    // which could hide a small drift.
    const double scale = h.window.render_scale;

    QTest::mouseClick(h.window.page_view, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    QCOMPARE(h.window.page_view->size(), shown);
    QCOMPARE(h.window.zoom_info->text(), percent);
    QCOMPARE(h.window.render_scale, scale);
    // And the page shown fits: no horizontal scrolling in either fit mode.
    QCOMPARE(h.window.scroll->horizontalScrollBar()->maximum(), 0);
}

// Supplies main() with an application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(ViewModesTest)
#include "tst_view_modes.moc"
