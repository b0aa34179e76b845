/*
 * Serves any area of a large page image from kept tiles. Both tiles_under and part go through
 * prepare, which restamps the tiles it finds, renders the missing ones in one batch and then
 * trims. The clock stamps set there decide which tiles trim drops first.
 */
#include "view/tile_cache.h"

#include "engine/display_list.h"
#include "view/pixel_copy.h"

#include <algorithm>

TileCache::TileCache(std::shared_ptr<const engine::DisplayList> list, double device_scale, QSize size, double ratio)
    : list(std::move(list)), device_scale(device_scale), image_size(size), ratio(ratio)
{
}

QList<QRect> TileCache::bands(const QRect &device_area) const
{
    return list->bands(device_scale, device_area);
}

void TileCache::prepare(const QRect &device_area)
{
    QList<QRect> missing;
    for (const QRect &band : bands(device_area)) {
        auto it = tiles.find(band.topLeft());
        if (it == tiles.end())
            missing.append(band);
        else
            it->used = ++clock;
    }
    if (missing.isEmpty())
        return;
    // Without the page's images decoded whole, each band would decode its
    // own rows of them (a JPEG from its top down to the band).
    if (!images)
        images = list->keep_images(device_scale);
    const QList<QImage> made = list->render_bands(device_scale, missing);
    for (int i = 0; i < missing.size(); ++i) {
        tiles.insert(missing[i].topLeft(), Tile{missing[i], made[i], ++clock});
        kept_bytes += made[i].sizeInBytes();
        ++render_count;
    }
    // Trimming runs after the inserts and spares device_area, so tiles_under can still look up
    // what was just rendered.
    trim(device_area);
}

void TileCache::trim(const QRect &keep)
{
    if (kept_bytes <= budget)
        return;
    QList<std::pair<quint64, QPoint>> by_age;   // (used, key)
    for (auto it = tiles.cbegin(); it != tiles.cend(); ++it)
        by_age.append({it->used, it.key()});
    // Smallest stamp first, so the longest unused tile goes first. The list holds copies of the
    // keys, so erasing from the hash leaves the loop intact.
    std::sort(by_age.begin(), by_age.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[used, key] : by_age) {
        if (kept_bytes <= budget)
            break;
        const auto it = tiles.find(key);
        // A tile touching the requested area stays even if the total then remains over budget.
        if (keep.intersects(it->area))
            continue;
        // Subtract first: erase invalidates the iterator.
        kept_bytes -= it->image.sizeInBytes();
        tiles.erase(it);
    }
}

QList<std::pair<QRect, QImage>> TileCache::tiles_under(const QRect &device_area)
{
    prepare(device_area);
    QList<std::pair<QRect, QImage>> under;
    for (const QRect &band : bands(device_area)) {
        const QImage tile = tiles.value(band.topLeft()).image;
        if (!tile.isNull())
            under.append({band, tile});
    }
    return under;
}

QImage TileCache::part(const QRect &device_area)
{
    const QList<std::pair<QRect, QImage>> under = tiles_under(device_area);
    QImage out(device_area.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(Qt::white);
    for (const auto &[band, tile] : under) {
        const QRect inside = band & device_area;
        // Source and target have different origins: with a band starting at row 256 and an area at
        // row 300, copying starts at tile row 44 and output row 0.
        copy_pixels(tile, inside.translated(-band.topLeft()), out, inside.topLeft() - device_area.topLeft());
    }
    out.setDevicePixelRatio(ratio);
    return out;
}
