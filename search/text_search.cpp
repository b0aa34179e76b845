#include "app/pdf_reader.h"

#include "engine/engine.h"
#include "view/view_math.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {

// Documents of at most this many pages are searched within the handler to
// the end: their search takes a moment, and the hits are there when Find
// returns.
constexpr int search_within_handler_pages = 64;
// How often the status shows a running search's progress.
constexpr int search_progress_ms = 100;

} // namespace

// Every edit of the search field lands here, so the hits held always belong
// to the text the field shows. A search of the old text still running stops.
void PDFLayoutTest::clear_search()
{
    stop_search();
    search_matches = {};
    search_index = -1;
    find_status->setText(QString());
    if (document)
        render_page();
}

// Stops the Find that is running, if any, dropping what it found; forgets
// what the last Find could not search.
void PDFLayoutTest::stop_search()
{
    ++search_serial;
    search_run.reset();
    if (search_progress)
        search_progress->stop();
    search_failed_pages = 0;
    find_status->setToolTip(QString());
}

// Escape in the window while a Find runs: it stops, and says so.
void PDFLayoutTest::cancel_search()
{
    if (!search_run)
        return;
    stop_search();
    find_status->setText(tr("Stopped"));
}

// Starts searching every page and shows the document's first hit once the
// search has ended. The pages are searched on every core, off the GUI
// thread; while they are, the status shows how far the search has come,
// Escape stops it, and Next waits for it. A page that cannot be searched
// (out of memory, past the work budget, damaged) does not end the search:
// its end says that the hits are a part (see finish_search).
void PDFLayoutTest::find_text()
{
    if (!document)
        return;
    const QString query = find_input->text().trimmed();
    if (query.isEmpty()) {
        find_input->setFocus();
        return;
    }

    stop_search();
    search_matches = {};
    const quint64 serial = search_serial;
    search_run = document->start_search(query, [this, serial] {
        // On the search's thread: the end is handled on the GUI thread, where
        // a later Find or a stop has made this one's serial old.
        QMetaObject::invokeMethod(this, [this, serial] {
            if (serial == search_serial)
                guard(&PDFLayoutTest::finish_search)();
        }, Qt::QueuedConnection);
    });
    // A short document is searched within the handler, however long that
    // takes; a long one only for search_wait_ms.
    if (document->page_count() <= search_within_handler_pages) {
        while (!search_run->wait(1000)) {
        }
    }
    if (search_run->wait(search_wait_ms)) {
        finish_search();
        return;
    }
    if (!search_progress) {
        search_progress = new QTimer(this);
        search_progress->setInterval(search_progress_ms);
        connect(search_progress, &QTimer::timeout, this, guard(&PDFLayoutTest::show_search_progress));
    }
    search_progress->start();
    show_search_progress();
}

// The running Find's progress in the status: the share of pages searched.
void PDFLayoutTest::show_search_progress()
{
    if (!search_run)
        return;
    const int count = std::max(1, search_run->page_count());
    find_status->setText(tr("Search %1%").arg(search_run->pages_done() * 100 / count));
}

// The end of the running Find: its hits become the search's, in page order,
// and the first is shown; without hits the status says "Not found". When
// pages could not be searched, the hits are a part of the document's: the
// position reads "1/12+" (12 hits or more), "Incomplete" stands for "Not
// found", and the status's tool tip says how many pages are missing and why.
void PDFLayoutTest::finish_search()
{
    if (!search_run || !search_run->finished())
        return;
    const std::unique_ptr<engine::Search> run = std::move(search_run);
    if (search_progress)
        search_progress->stop();
    if (!document)
        return;
    const engine::Search::Result &result = run->result();
    for (int index = 0; index < int(result.pages.size()); ++index)
        // One rectangle is one match, also where one occurrence spans lines.
        for (const QRectF &rect : result.pages[size_t(index)])
            search_matches.append(SearchMatch{index, rect});
    search_failed_pages = result.failed_pages;
    find_status->setToolTip(search_failed_pages == 0
                                ? QString()
                                : (search_failed_pages == 1
                                       ? tr("1 page could not be searched: ")
                                       : tr("%1 pages could not be searched: ").arg(search_failed_pages))
                                      + result.failure);
    search_index = -1;

    if (search_matches.isEmpty()) {
        find_status->setText(search_failed_pages ? tr("Incomplete") : tr("Not found"));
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
    // A Find of this text is running: its end shows the first hit.
    if (search_run)
        return;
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
    const QString position = QStringLiteral("%1/%2").arg(search_index + 1).arg(search_matches.size());
    find_status->setText(search_failed_pages ? position + QLatin1Char('+') : position);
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
