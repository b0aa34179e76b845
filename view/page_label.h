#pragma once

#include "view/page_scene.h"

#include <QImage>
#include <QLabel>
#include <QPoint>

#include <memory>

class TileCache;

// The page view: shows the kept page raster with the overlays painted over it
// at paint time, and reports left-button pointer activity in its own pixel
// coordinates. Before the first page it shows its placeholder text.
class PDFPageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PDFPageLabel(const QString &text, QWidget *parent = nullptr);

    // Shows `page` (device pixels carrying their ratio), or the page drawn
    // from `tiles` when it is null, with `overlays` over it, at the logical
    // size `size`. Repaints only what differs from what is shown.
    void show_page(const QImage &page, const std::shared_ptr<TileCache> &tiles, QSize size,
                   const PageOverlays &overlays);
    bool has_page() const { return !page.isNull() || tiles; }
    // Drops the page and shows `text` in its place.
    void show_message(const QString &text);
    // Rasterizes the tiles of the part of the page the view shows now.
    void prepare_visible();
    const QImage &page_image() const { return page; }
    // How many times show_page has run.
    quint64 show_count() const { return shown; }

signals:
    void pressed(QPoint pos);
    void moved(QPoint pos);
    void released(QPoint pos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage page;
    std::shared_ptr<TileCache> tiles;
    PageOverlays overlays;
    quint64 shown = 0;
};
