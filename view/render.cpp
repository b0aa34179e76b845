#include "app/pdf_reader.h"

#include "app/page_label.h"
#include "engine/display_list.h"
#include "engine/engine.h"
#include "view/overlays.h"
#include "view/view_math.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

QString overdue_text()
{
    return QStringLiteral("This page took too long to draw.");
}

} // namespace

void PDFLayoutTest::render_page()
{
    if (!document)
        return;

    // The page's size and its image come from the kept raster while the page
    // and the document are the same; the page is loaded only to render it.
    const bool same_page = page_raster.document_serial == document->serial() && page_raster.page == page_number;
    std::unique_ptr<engine::Page> page;
    QSizeF bounds = page_raster.page_size;
    if (!same_page) {
        page = document->load_page(page_number);
        bounds = page->size();
    }
    const double pw = bounds.width();
    const double ph = bounds.height();
    // A page without area cannot be fitted or drawn: it fails like a page that
    // does not load, before anything has changed.
    if (!(pw > 0) || !(ph > 0))
        throw engine::Error(QStringLiteral("Page has no area to render"));

    double scale = zoom;
    if (view_mode == ViewMode::manual) {
        zoom_info->setText(percent_text(scale));
    } else {
        const QSize viewport = scroll->viewport()->size();
        scale = view_mode == ViewMode::page
                    ? fit_page_scale(pw, ph, viewport.width(), viewport.height())
                    : fit_width_scale(pw, ph, viewport.width(), viewport.height(),
                                      scroll->verticalScrollBar()->sizeHint().width());
        zoom_info->setText(percent_text(scale));
        scale = clamp_fit_scale(scale);
    }

    if (same_page && page_raster.overdue)
        throw engine::Timeout(overdue_text());
    if (!same_page || page_raster.scale != scale) {
        if (!page)
            page = document->load_page(page_number);
        QImage raster;
        try {
            // The same pixels as page->render(scale), rasterized on every core.
            raster = engine::DisplayList::record(*page)->render_parallel(scale);
        } catch (const engine::Timeout &) {
            // The page area says why the page is missing instead of showing
            // another page's image; the failure then goes on like any other
            // failed render.
            page_raster = PageRaster{document->serial(), page_number, bounds, scale, QImage(), true};
            page_view->setText(overdue_text());
            throw;
        }
        page_raster = PageRaster{document->serial(), page_number, bounds, scale, std::move(raster)};
    }
    QImage image = page_raster.image.copy();
    if (image.isNull())
        throw engine::Error(QStringLiteral("Not enough memory to show the page"));
    const double previous_scale = render_scale;
    render_scale = scale;

    QPainter painter(&image);
    if (search_index >= 0 && search_index < search_matches.size()
        && search_matches[search_index].page_index == page_number) {
        QColor highlight(QStringLiteral("#FFEB3B"));
        highlight.setAlpha(160);
        painter.fillRect(highlight_rect(search_matches[search_index].rect, scale), highlight);
    }
    for (int i = 0; i < signatures.size(); ++i) {
        const SignatureItem &item = signatures[i];
        if (item.page != page_number)
            continue;
        paint_signature(painter, item, scale);
        if (i == selected_signature) {
            set_frame_pen(painter);
            painter.drawRect(QRectF(item.x * scale, item.y * scale, item.width * scale, item.height * scale));
        }
    }
    for (int i = 0; i < text_items.size(); ++i) {
        const TextItem &item = text_items[i];
        if (item.page != page_number)
            continue;
        paint_text_stamp(painter, item, scale);
        if (i == selected_text) {
            set_frame_pen(painter);
            painter.drawRect(text_stamp_frame(item, scale));
        }
    }
    painter.end();

    // The pixmap takes over the image's pixels as they are: converting them to
    // the screen's 32-bit format would copy the whole page once more on every
    // render, while drawing the visible part converts only what is shown.
    const QPixmap pixmap = QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
    if (pixmap.isNull()) {
        // The view keeps the last image, so render_scale must keep describing it.
        render_scale = previous_scale;
        throw engine::Error(QStringLiteral("Not enough memory to show the page"));
    }
    page_view->setPixmap(pixmap);
    page_view->setFixedSize(pixmap.size());

    if (view_mode == ViewMode::manual)
        QTimer::singleShot(0, this, guard(&PDFLayoutTest::center_horizontal_scroll));

    update_buttons();
}

void PDFLayoutTest::center_horizontal_scroll()
{
    QScrollBar *bar = scroll->horizontalScrollBar();
    if (bar->maximum() > bar->minimum())
        bar->setValue(int(std::floor((double(bar->minimum()) + bar->maximum()) / 2.0)));
}
