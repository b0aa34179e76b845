#include "app/pdf_reader.h"

#include "engine/engine.h"
#include "view/view_math.h"

#include <QComboBox>
#include <QResizeEvent>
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
