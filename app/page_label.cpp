#include "app/page_label.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

PDFPageLabel::PDFPageLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void PDFPageLabel::show_page(const QImage &image, QSize size, const PageOverlays &now)
{
    const bool same_raster = !page.isNull() && page.cacheKey() == image.cacheKey() && this->size() == size
                             && overlays.scale == now.scale;
    const QRegion changed = same_raster ? overlay_changes(overlays, now) : QRegion();
    if (page.isNull())
        setText(QString());
    page = image;
    overlays = now;
    ++shown;
    setFixedSize(size);
    if (!same_raster)
        update();
    else if (!changed.isEmpty())
        update(changed);
}

void PDFPageLabel::paintEvent(QPaintEvent *event)
{
    if (page.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QList<QRect> items = overlay_item_bounds(overlays);
    for (const QRect &rect : event->region()) {
        // The overlays are painted into a copy of just this part of the page,
        // in the page's own pixel format, so that they blend exactly as they
        // would into the whole page image. The copy takes in the whole of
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
        if (!touched) {
            painter.drawImage(QPointF(0, 0), page);
        } else {
            QPointF origin;
            QImage part = page_part(page, part_rect, &origin);
            QPainter overlay(&part);
            overlay.translate(-origin);
            paint_overlays(overlay, overlays);
            overlay.end();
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
