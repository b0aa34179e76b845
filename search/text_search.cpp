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

    search_index = (search_index + 1) % int(search_matches.size());
    page_number = search_matches[search_index].page_index;
    find_status->setText(QStringLiteral("%1/%2").arg(search_index + 1).arg(search_matches.size()));
    render_page();

    // Posted after the render, and so after the render's own horizontal
    // centring in manual mode: the hit's position is the one that stays. The
    // rectangle is taken now; the scale is read when the scroll runs.
    const QRectF rect = search_matches[search_index].rect;
    QTimer::singleShot(0, this, [this, rect] { guard(&PDFLayoutTest::scroll_to_match)(rect); });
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
