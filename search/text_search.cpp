#include "app/pdf_reader.h"

#include "engine/engine.h"
#include "view/view_math.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

// Every edit of the search field lands here, so the hits held always belong
// to the text the field shows.
void PDFLayoutTest::clear_search()
{
    search_matches = {};
    search_index = -1;
    find_status->setText(QString());
    if (document)
        render_page();
}

// Searches every page and shows the document's first hit. An error from
// MuPDF ends the search where it happened: the hits collected until then stay,
// the current hit and the status are left as they were.
void PDFLayoutTest::find_text()
{
    if (!document)
        return;
    const QString query = find_input->text().trimmed();
    if (query.isEmpty()) {
        find_input->setFocus();
        return;
    }

    search_matches = {};
    // The pages are searched on every core and handed over in page order; a
    // page that fails ends the search with the pages before it collected.
    document->search_pages(query, [this](int index, const QList<QRectF> &rects) {
        // One rectangle is one match, also where one occurrence spans lines.
        for (const QRectF &rect : rects)
            search_matches.append(SearchMatch{index, rect});
    });
    search_index = -1;

    if (search_matches.isEmpty()) {
        find_status->setText(tr("Not found"));
        render_page();
        return;
    }
    find_next();
}

// Steps to the following hit, wrapping after the last, from the current hit
// whatever page is shown.
void PDFLayoutTest::find_next()
{
    step_match(1);
}

// Steps back to the hit before the current one, wrapping before the first to
// the last.
void PDFLayoutTest::find_previous()
{
    step_match(-1);
}

// Shows the hit `delta` steps from the current one, wrapping around. Without
// hits it searches, and shows the first.
void PDFLayoutTest::step_match(int delta)
{
    if (!document)
        return;
    if (find_input->text().trimmed().isEmpty()) {
        find_input->setFocus();
        return;
    }
    if (search_matches.isEmpty()) {
        find_text();
        return;
    }

    // With no current hit, one step forward is the first and one back the last.
    const int count = int(search_matches.size());
    const int from = search_index >= 0 ? search_index : (delta > 0 ? -1 : 0);
    show_match(((from + delta) % count + count) % count);
}

// Makes hit `index` the current one: its page, its position in the status,
// the page drawn with it highlighted, and the hit scrolled into view.
void PDFLayoutTest::show_match(int index)
{
    search_index = index;
    page_number = search_matches[search_index].page_index;
    find_status->setText(QStringLiteral("%1/%2").arg(search_index + 1).arg(search_matches.size()));
    render_page();

    // Posted after the render, and so after the render's own horizontal
    // centring in manual mode: the hit's position is the one that stays. The
    // rectangle is taken now; the scale is read when the scroll runs.
    const QRectF rect = search_matches[search_index].rect;
    QTimer::singleShot(0, this, [this, rect] { guard(&PDFLayoutTest::scroll_to_match)(rect); });
}


// Ctrl+F: the search field, its text selected for typing over.
void PDFLayoutTest::focus_find()
{
    if (!find_input->isEnabled())
        return;
    find_input->setFocus(Qt::ShortcutFocusReason);
    find_input->selectAll();
}

// Brings the hit's top-left corner (page space) to the middle of the viewport,
// as far as the scroll ranges allow.
void PDFLayoutTest::scroll_to_match(const QRectF &rect)
{
    const double scale = render_scale;
    const QSize viewport = scroll->viewport()->size();
    scroll->horizontalScrollBar()->setValue(int(round_half_even(rect.left() * scale - viewport.width() / 2.0)));
    scroll->verticalScrollBar()->setValue(int(round_half_even(rect.top() * scale - viewport.height() / 2.0)));
}
