#include "view/tile_cache.h"

#include "engine/display_list.h"
#include "view/pixel_copy.h"

#include <algorithm>

namespace {

quint64 cell_key(const QRect &cell)
{
    return (quint64(quint32(cell.left())) << 32) | quint32(cell.top());
}

} // namespace

TileCache::TileCache(std::shared_ptr<const engine::DisplayList> list, double device_scale, QSize size, double ratio)
    : list(std::move(list)), device_scale(device_scale), image_size(size), ratio(ratio)
{
}

QList<QRect> TileCache::cells(const QRect &device_area) const
{
    return engine::raster_cells(image_size, device_area);
}

void TileCache::prepare(const QRect &device_area)
{
    QList<QRect> missing;
    for (const QRect &cell : cells(device_area)) {
        auto it = tiles.find(cell_key(cell));
        if (it == tiles.end())
            missing.append(cell);
        else
            it->used = ++clock;
    }
    if (missing.isEmpty())
        return;
    // Each tile is one cell, rendered on the engine's worker threads.
    const QList<QImage> images = list->render_cells(device_scale, missing);
    for (int i = 0; i < missing.size(); ++i) {
        tiles.insert(cell_key(missing[i]), Tile{images[i], ++clock});
        kept_bytes += images[i].sizeInBytes();
        ++render_count;
    }
    trim(device_area);
}

void TileCache::trim(const QRect &keep)
{
    if (kept_bytes <= budget)
        return;
    QList<std::pair<quint64, quint64>> by_age;   // (used, key)
    for (auto it = tiles.cbegin(); it != tiles.cend(); ++it)
        by_age.append({it->used, it.key()});
    std::sort(by_age.begin(), by_age.end());
    for (const auto &[used, key] : by_age) {
        if (kept_bytes <= budget)
            break;
        const QRect cell(int(key >> 32), int(key & 0xFFFFFFFFu), engine::raster_cell, engine::raster_cell);
        if (keep.intersects(cell))
            continue;
        kept_bytes -= tiles.value(key).image.sizeInBytes();
        tiles.remove(key);
    }
}

QImage TileCache::part(const QRect &device_area)
{
    prepare(device_area);
    QImage out(device_area.size(), QImage::Format_RGB888);
    if (out.isNull())
        return out;
    out.fill(Qt::white);
    for (const QRect &cell : cells(device_area)) {
        const QImage tile = tiles.value(cell_key(cell)).image;
        if (tile.isNull())
            continue;
        const QRect inside = cell & device_area;
        copy_pixels(tile, inside.translated(-cell.topLeft()), out, inside.topLeft() - device_area.topLeft());
    }
    out.setDevicePixelRatio(ratio);
    return out;
}
