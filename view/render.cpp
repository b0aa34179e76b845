#include "app/pdf_reader.h"

#include "engine/display_list.h"
#include "engine/engine.h"
#include "view/page_label.h"
#include "view/page_scene.h"
#include "view/tile_cache.h"
#include "view/view_math.h"

#include <QLabel>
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
        // The page is fitted to the page area as it is without scroll bars:
        // a bar shown for the page drawn before goes or stays with the new
        // one, and a fit made inside it would shrink at the next render. The
        // width fit itself leaves room for the vertical bar where the page
        // comes out taller than the area.
        QSize viewport = scroll->viewport()->size();
        if (const QScrollBar *bar = scroll->verticalScrollBar(); bar->isVisible())
            viewport.rwidth() += bar->width();
        if (const QScrollBar *bar = scroll->horizontalScrollBar(); bar->isVisible())
            viewport.rheight() += bar->height();
        scale = view_mode == ViewMode::page
                    ? fit_page_scale(pw, ph, viewport.width(), viewport.height())
                    : fit_width_scale(pw, ph, viewport.width(), viewport.height(),
                                      scroll->verticalScrollBar()->sizeHint().width());
        zoom_info->setText(percent_text(scale));
        scale = clamp_fit_scale(scale);
    }

    if (same_page && page_raster.overdue) {
        // Also where the page was found overdue before it was shown (the
        // saved file's page on show, found so on the save thread).
        page_view->show_message(overdue_text());
        throw engine::Timeout(overdue_text());
    }
    // The page is rasterized at the screen's resolution; its logical size is
    // that of a render at `scale`, so page-view pixels stay scale × points.
    double ratio = page_view->devicePixelRatioF();
    // A page too large for the render budget at the device resolution is
    // shown at its logical resolution, scaled up by the screen as before.
    if (ratio != 1 && !engine::render_fits(pw, ph, scale * ratio))
        ratio = 1;
    // The image on show until this render replaces it, afterwards the spare.
    QImage shown_before;
    if (!same_page || page_raster.scale != scale || page_raster.pixel_ratio != ratio) {
        shown_before = page_raster.image;
        // A display list already recorded for this page serves a new scale.
        std::shared_ptr<const engine::DisplayList> list = same_page ? page_raster.display_list : nullptr;
        QRectF page_bounds = same_page ? page_raster.bounds : QRectF();
        if (!page && !list)
            page = document->load_page(page_number);
        if (page)
            page_bounds = page->bounds();
        const QSize view_size = engine::render_size(page_bounds, scale);
        const QSize device_size = engine::render_size(page_bounds, scale * ratio);
        try {
            if (!list)
                list = engine::DisplayList::record(*page);
            if (qint64(device_size.width()) * device_size.height() > TileCache::tiling_threshold) {
                // Too large to keep whole: drawn from tiles of the page's
                // display list, rasterized as they come into view.
                list->image_size(scale * ratio);   // fails as a whole render of this size would
                auto tiles = std::make_shared<TileCache>(list, scale * ratio, device_size, ratio);
                page_raster = PageRaster{document->serial(), page_number, bounds, scale, QImage(),
                                         page_bounds, view_size, ratio, list, std::move(tiles)};
            } else {
                // The same pixels as page->render(scale × ratio): a light
                // page in one pass here, a heavy one in bands on every core.
                QImage raster = list->render_to_paint(scale * ratio, std::exchange(spare_page_image, QImage()));
                if (raster.isNull())
                    throw engine::Error(QStringLiteral("Not enough memory to show the page"));
                raster.setDevicePixelRatio(ratio);
                page_raster = PageRaster{document->serial(), page_number, bounds, scale, std::move(raster),
                                         page_bounds, view_size, ratio, list, nullptr};
            }
        } catch (const engine::Timeout &) {
            // The page area says why the page is missing instead of showing
            // another page's image; the failure then goes on like any other
            // failed render.
            page_raster = PageRaster();
            page_raster.document_serial = document->serial();
            page_raster.page = page_number;
            page_raster.page_size = bounds;
            page_raster.scale = scale;
            page_raster.overdue = true;
            page_view->show_message(overdue_text());
            throw;
        }
    }
    render_scale = scale;

    page_view->show_page(page_raster.image, page_raster.tiles, page_raster.view_size,
                         overlays_for_page(page_number, scale, search_matches, search_index, signatures,
                                           selected_signature, text_items, selected_text));
    // What is visible now is ready when render_page returns.
    page_view->prepare_visible();
    if (!shown_before.isNull())
        spare_page_image = std::move(shown_before);

    if (view_mode == ViewMode::manual)
        QTimer::singleShot(0, this, guard(&PDFLayoutTest::center_horizontal_scroll));

    update_buttons();
}

QSizeF PDFLayoutTest::current_page_size() const
{
    if (page_raster.document_serial == document->serial() && page_raster.page == page_number)
        return page_raster.page_size;
    return document->load_page(page_number)->size();
}

void PDFLayoutTest::center_horizontal_scroll()
{
    QScrollBar *bar = scroll->horizontalScrollBar();
    if (bar->maximum() > bar->minimum())
        bar->setValue(int(std::floor((double(bar->minimum()) + bar->maximum()) / 2.0)));
}
