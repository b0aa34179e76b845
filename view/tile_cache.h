#pragma once

// The tiles of a large page image: squares of the engine's raster cells,
// rasterized on demand from the page's display list and kept within a memory
// budget, least recently used out first. The page view of a large page holds
// only the tiles that were recently on screen, so memory grows with the
// window, not with the page. Tiles are cells of the grid in which the engine
// draws every page image, so they join without seams.

#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

#include <memory>

namespace engine {
class DisplayList;
}

class TileCache
{
public:
    // Bytes of tile pixels kept at most (besides the tiles one paint needs).
    static constexpr qint64 budget = qint64(128) << 20;
    // Page images of more device pixels than this are drawn from tiles.
    static constexpr qint64 tiling_threshold = qint64(16) << 20;

    // The page image of `list` at `device_scale` (device pixels per point),
    // `size` device pixels, carrying `ratio`.
    TileCache(std::shared_ptr<const engine::DisplayList> list, double device_scale, QSize size, double ratio);

    QSize size() const { return image_size; }
    double device_pixel_ratio() const { return ratio; }

    // Rasterizes the tiles under `device_area` that are not kept yet,
    // several at a time on worker threads.
    void prepare(const QRect &device_area);

    // The device pixels `device_area` of the page image, from its tiles
    // (rasterized first where missing); white outside the image.
    QImage part(const QRect &device_area);

    qint64 bytes() const { return kept_bytes; }
    int rendered() const { return render_count; }

private:
    struct Tile
    {
        QImage image;
        quint64 used = 0;
    };
    QList<QRect> cells(const QRect &device_area) const;
    void trim(const QRect &keep);

    std::shared_ptr<const engine::DisplayList> list;
    double device_scale;
    QSize image_size;
    double ratio;
    QHash<quint64, Tile> tiles;   // by cell origin (x << 32 | y)
    qint64 kept_bytes = 0;
    quint64 clock = 0;
    int render_count = 0;
};
