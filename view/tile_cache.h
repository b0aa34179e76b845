#pragma once

// The tiles of a large page image: the engine's bands of the page image
// (strips split into wide columns), rasterized on demand from the page's
// display list on worker threads, kept in the format they are painted in and within a
// memory budget, least recently used out first. The page view of a large
// page holds only the tiles that were recently on screen, so memory grows
// with the window, not with the page. Tiles are the bands in which the
// engine draws every page image, so they join without seams.

#include "engine/display_list.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

class TileCache
{
public:
    // Bytes of tile pixels kept at most (besides the tiles one paint needs).
    static constexpr qint64 budget = qint64(128) << 20;
    // Page images of more device pixels than this are drawn from tiles.
    static constexpr qint64 tiling_threshold = engine::whole_image_pixels;

    // The page image of `list` at `device_scale` (device pixels per point),
    // `size` device pixels, carrying `ratio`.
    TileCache(std::shared_ptr<const engine::DisplayList> list, double device_scale, QSize size, double ratio);

    QSize size() const { return image_size; }
    double device_pixel_ratio() const { return ratio; }

    // Rasterizes the tiles under `device_area` that are not kept yet,
    // several at a time on worker threads. The page's images are decoded
    // once, at the first call, and kept for every tile after it.
    void prepare(const QRect &device_area);

    // The tiles under `device_area` (rasterized first where missing), each
    // with its place in the page image: QImage::Format_RGB32, to be painted
    // as they are.
    QList<std::pair<QRect, QImage>> tiles_under(const QRect &device_area);

    // The device pixels `device_area` of the page image, from its tiles
    // (rasterized first where missing), as QImage::Format_RGB32; white
    // outside the image.
    QImage part(const QRect &device_area);

    qint64 bytes() const { return kept_bytes; }
    int rendered() const { return render_count; }

private:
    struct Tile
    {
        QRect area;
        QImage image;
        quint64 used = 0;
    };
    QList<QRect> bands(const QRect &device_area) const;
    void trim(const QRect &keep);

    std::shared_ptr<const engine::DisplayList> list;
    double device_scale;
    QSize image_size;
    double ratio;
    std::shared_ptr<const void> images;   // the page's decoded images, once prepare has run
    QHash<QPoint, Tile> tiles;   // by the band's top-left corner
    qint64 kept_bytes = 0;
    quint64 clock = 0;
    int render_count = 0;
};
