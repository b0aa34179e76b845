#include "view/page_label.h"

#include "view/tile_cache.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <exception>

PDFPageLabel::PDFPageLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void PDFPageLabel::show_page(const QImage &image, const std::shared_ptr<TileCache> &page_tiles, QSize size,
                             const PageOverlays &now)
{
    const bool same_raster = has_page() && page.cacheKey() == image.cacheKey() && tiles == page_tiles
                             && this->size() == size && overlays.scale == now.scale;
    const QRegion changed = same_raster ? overlay_changes(overlays, now) : QRegion();
    if (!has_page())
        setText(QString());
    page = image;
    tiles = page_tiles;
    overlays = now;
    ++shown;
    setFixedSize(size);
    // A page that covers the whole view is painted opaque: neither the view's
    // own background nor the page area beneath it is painted first, only to
    // be painted over. Tiles paint white where a tile is missing.
    setAttribute(Qt::WA_OpaquePaintEvent,
                 tiles || (!page.isNull() && page.deviceIndependentSize().width() >= size.width()
                           && page.deviceIndependentSize().height() >= size.height()));
    if (!same_raster)
        update();
    else if (!changed.isEmpty())
        update(changed);
}

void PDFPageLabel::show_message(const QString &text)
{
    page = QImage();
    tiles.reset();
    overlays = PageOverlays();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setText(text);
    update();
}

void PDFPageLabel::prepare_visible()
{
    if (!tiles)
        return;
    try {
        tiles->prepare(device_rect(visibleRegion().boundingRect(), tiles->device_pixel_ratio()));
    } catch (const std::exception &) {
        // A tile that fails to rasterize stays missing; painting tries it
        // again and shows white where it still fails.
    }
}

void PDFPageLabel::paintEvent(QPaintEvent *event)
{
    if (!has_page()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QList<QRect> items = overlay_item_bounds(overlays);
    for (const QRect &rect : event->region()) {
        // The overlays are painted into a copy of just this part of the page,
        // as RGB888, the format of the page image the engine renders for
        // every other use, so that they blend exactly as they would into
        // that whole page image (the page is kept as RGB32, which is painted
        // without a conversion). The copy takes in the whole of
        // every item it touches: a dashed frame cut by the copy's edge would
        // start its dashes afresh there.
        QRect part_rect = rect;
        bool touched = false;
        for (const QRect &item : items) {
            if (item.intersects(rect)) {
                touched = true;
                part_rect |= item;
            }
        }
        part_rect &= this->rect();
        painter.save();
        painter.setClipRect(rect);
        if (!touched && !tiles) {
            painter.drawImage(QPointF(0, 0), page);
        } else if (!touched) {
            // Tiles are kept in the format the painter draws: painted as
            // they are, without a copy.
            const double ratio = tiles->device_pixel_ratio();
            const QRect device = device_rect(rect, ratio);
            QList<std::pair<QRect, QImage>> under;
            try {
                under = tiles->tiles_under(device);
            } catch (const std::exception &) {
                // Painted white below, where a tile failed.
            }
            painter.fillRect(rect, Qt::white);
            for (const auto &[band, tile] : under) {
                const QRect from = (band & device).translated(-band.topLeft());
                const QRectF to(QPointF((band.left() + from.left()) / ratio, (band.top() + from.top()) / ratio),
                                QSizeF(from.width() / ratio, from.height() / ratio));
                painter.drawImage(to, tile, from);
            }
        } else {
            QPointF origin;
            QImage part;
            if (tiles) {
                const double ratio = tiles->device_pixel_ratio();
                const QRect device = device_rect(part_rect, ratio);
                // No exception may leave a paint event.
                try {
                    // Overlays blend into RGB888, as they do over a page
                    // kept whole.
                    part = tiles->part(device).convertToFormat(QImage::Format_RGB888);
                } catch (const std::exception &) {
                    part = QImage(device.size(), QImage::Format_RGB888);
                    part.fill(Qt::white);
                    part.setDevicePixelRatio(ratio);
                }
                origin = QPointF(device.left() / ratio, device.top() / ratio);
            } else {
                part = page_part(page, part_rect, &origin).convertToFormat(QImage::Format_RGB888);
            }
            if (touched) {
                // No exception leaves paint_overlays either: a stamp that
                // cannot be painted is left out of the part. Only the items
                // that meet `rect` are painted (the part holds the whole of
                // each); the others draw nothing that is shown.
                QPainter overlay(&part);
                overlay.translate(-origin);
                paint_overlays(overlay, overlays, rect);
            }
            painter.drawImage(origin, part);
        }
        painter.restore();
    }
}

void PDFPageLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit pressed(event->position().toPoint());
    QLabel::mousePressEvent(event);
}

void PDFPageLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        emit moved(event->position().toPoint());
    QLabel::mouseMoveEvent(event);
}

void PDFPageLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit released(event->position().toPoint());
    QLabel::mouseReleaseEvent(event);
}
