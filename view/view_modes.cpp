#include "app/pdf_reader.h"

#include "engine/engine.h"
#include "view/view_math.h"

#include <QComboBox>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

// Selector index → mode: 0 "Fit Width", 1 "Fit Page", 2 "100%".
void PDFLayoutTest::change_view_mode(int index)
{
    static const ViewMode modes[] = {ViewMode::width, ViewMode::page, ViewMode::manual};
    if (index < 0 || index > 2)
        return;
    view_mode = modes[index];
    if (view_mode == ViewMode::manual)
        zoom = 1.0;
    if (document)
        render_page();
}

// A step out of a fit mode starts from the scale the page is drawn at.
void PDFLayoutTest::adjust_zoom(double delta)
{
    if (!document)
        return;
    const double base = view_mode == ViewMode::manual ? zoom : render_scale;
    zoom = zoom_step(base, delta);
    view_mode = ViewMode::manual;
    {
        // change_view_mode would put zoom back to 1.0.
        const QSignalBlocker blocker(view_selector);
        view_selector->setCurrentIndex(2);
    }
    render_page();
}

void PDFLayoutTest::change_page(int delta)
{
    if (!document)
        return;
    const int target = page_number + delta;
    if (target < 0 || target >= document->page_count())
        return;
    page_number = target;
    render_page();
}

void PDFLayoutTest::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Posted, so the fit measures the page area after the layout has settled.
    if (document && view_mode != ViewMode::manual)
        QTimer::singleShot(0, this, guard(&PDFLayoutTest::render_page));
}

// Ctrl+0: back to "Fit Width" through the selector, so that the selector, the
// mode and the render agree as when the user picks the entry.
void PDFLayoutTest::fit_width()
{
    if (!document)
        return;
    if (view_selector->currentIndex() != 0)
        view_selector->setCurrentIndex(0);
    else if (view_mode != ViewMode::width)
        change_view_mode(0);
}

void PDFLayoutTest::first_page()
{
    if (document)
        change_page(-page_number);
}

void PDFLayoutTest::last_page()
{
    if (document)
        change_page(document->page_count() - 1 - page_number);
}

// PageDown scrolls the page by a screenful; at the end of its range it goes on
// to the top of the next page.
void PDFLayoutTest::page_down()
{
    if (!document)
        return;
    QScrollBar *bar = scroll->verticalScrollBar();
    if (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (page_number + 1 >= document->page_count())
        return;
    change_page(1);
    bar->setValue(bar->minimum());
}

// PageUp, the other way: at the top of a page it goes to the bottom of the
// previous one.
void PDFLayoutTest::page_up()
{
    if (!document)
        return;
    QScrollBar *bar = scroll->verticalScrollBar();
    if (bar->value() > bar->minimum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    }
    if (page_number <= 0)
        return;
    change_page(-1);
    bar->setValue(bar->maximum());
}

// Ctrl+wheel: one zoom step per notch (120 units); finer wheels add up.
void PDFLayoutTest::wheel_zoom(int angle_delta)
{
    if (!document) {
        wheel_zoom_rest = 0;
        return;
    }
    if ((wheel_zoom_rest > 0 && angle_delta < 0) || (wheel_zoom_rest < 0 && angle_delta > 0))
        wheel_zoom_rest = 0;
    wheel_zoom_rest += angle_delta;
    while (wheel_zoom_rest >= 120) {
        wheel_zoom_rest -= 120;
        adjust_zoom(0.25);
    }
    while (wheel_zoom_rest <= -120) {
        wheel_zoom_rest += 120;
        adjust_zoom(-0.25);
    }
}
