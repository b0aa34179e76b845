#pragma once

// A page's drawing recorded once, to be rasterized many times and from many
// threads: tiles of the page view and bands of a whole-page render.

#include "engine/engine.h"

#include <QImage>
#include <QRect>
#include <QRectF>

#include <QList>
#include <QSize>

#include <memory>

namespace engine {

// MuPDF's scan converter clips every edge to the box it draws into, so the
// same page drawn into different boxes differs slightly where edges cross a
// box's border. The engine therefore always rasterizes a page image as the
// same grid of cells, raster_cell pixels square from the image's top-left
// corner (the last row and column cut by the image's edge), whether it draws
// them on one thread or many, whole or in tiles: every way gives the same
// pixels.
constexpr int raster_cell = 256;

// The cells of an image of `image` pixels that `area` (image pixels) touches,
// row by row, each cut to the image.
QList<QRect> raster_cells(const QSize &image, const QRect &area);

// Threads a whole-page render uses: the machine's cores.
int raster_threads();

class DisplayList
{
public:
    // Records `page` (contents, annotations and widgets, as Page::render draws
    // them). Runs on the thread that uses the page's document.
    static std::shared_ptr<const DisplayList> record(const Page &page);

    ~DisplayList();
    DisplayList(const DisplayList &) = delete;
    DisplayList &operator=(const DisplayList &) = delete;

    // As Page::bounds() of the recorded page.
    QRectF bounds() const;

    // The size in pixels of the image Page::render(scale) makes of the page;
    // fails as that render would for a scale that is not positive or an image
    // over the render budget.
    QSize image_size(double scale) const;

    // Rasterizes the device pixels `area` of the image Page::render(scale)
    // would make (same matrix, same pixels) as an RGB888 image of area's size;
    // pixels of `area` outside that image are white. Callable from any thread,
    // also concurrently. An area made of whole cells costs no more than its
    // cells; one that cuts a cell rasterizes all of that cell.
    QImage render(double scale, const QRect &area) const;

    // render(scale, cell) of each of `cells`, several at a time on the engine's
    // worker threads. A failure of any is thrown once all have ended.
    QList<QImage> render_cells(double scale, const QList<QRect> &cells) const;

    // The whole page at `scale`, its cells rendered on worker threads;
    // pixel-identical to Page::render(scale). A page of one cell renders on
    // the calling thread alone.
    QImage render_parallel(double scale) const;

    struct Impl;
    explicit DisplayList(std::unique_ptr<Impl> impl);
    Impl &impl() const { return *d; }

private:
    std::unique_ptr<Impl> d;
};

} // namespace engine
