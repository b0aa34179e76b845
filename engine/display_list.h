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
// box's border. The engine therefore draws a page image at a given scale
// always as the same bands, band_rows(scale) rows each from the image's top
// (the last one cut by the image's bottom), whether it draws them on one
// thread or many, whole or as tiles: every way gives the same pixels. A
// light page within whole_image_pixels is one band, drawn in one pass as
// MuPDF draws a page; a heavy page is split as MuPDF's banded renderer
// splits it, into heavy_band_rows bands spread over the cores. Bands are
// the image's full width, except in an image past whole_image_pixels (one
// the page view shows in tiles, of which a window sees a part): there each
// band is split into columns of tile_column_width, one of them centred on
// the image (where the view centres a page wider than the window) and the
// outer ones cut by the image's sides, so that what is shown is what is
// drawn; a band, in what follows, is one such cell of a band. The columns are wide
// because MuPDF's scan converter sorts and walks, in every cell, the edges of
// each path that crosses the cell (a path's edges beside the cell still count
// for its winding): on a page of detailed vector art narrow cells multiply
// that work by their number.
constexpr int heavy_band_rows = 64;
// Bands of a light page too large to draw whole (the tiles of a poster).
constexpr int light_band_rows = 256;
// Columns of the bands of an image past whole_image_pixels.
constexpr int tile_column_width = 2048;
// Page images of more device pixels than this are never drawn whole: the
// page view keeps them as tiles.
constexpr qint64 whole_image_pixels = qint64(16) << 20;
// A page whose content costs this much (DisplayList::cost) or more is heavy.
constexpr qint64 heavy_cost = 20000;

// The cells of an image of `image` pixels that `area` (image pixels)
// touches: bands of height `rows` from the top, each split into columns of
// `column_width`, one centred on the image (its left edge at half the
// difference of the widths, rounded down) and the outer ones cut by the
// image's sides; row by row, left to right within a row. A column as wide as
// the image or wider is the image's full width.
QList<QRect> raster_bands(const QSize &image, const QRect &area, int rows, int column_width);

// Threads a whole-page render uses: the machine's cores.
int raster_threads();

class DisplayList
{
public:
    // Records `page` (contents, annotations and widgets, as Page::render draws
    // them) and weighs its content. Runs on the thread that uses the page's
    // document. The list is heavy when its cost is `heavy_from` or more.
    static std::shared_ptr<const DisplayList> record(const Page &page, qint64 heavy_from = heavy_cost);

    ~DisplayList();
    DisplayList(const DisplayList &) = delete;
    DisplayList &operator=(const DisplayList &) = delete;

    // As Page::bounds() of the recorded page.
    QRectF bounds() const;

    // What drawing the page costs, from its content alone: its path segments
    // (a curve counts four), its glyphs and its image pixels over 64. A page
    // of text is a few thousand; a page of detailed vector art hundreds of
    // thousands. Measured once, as the list is recorded.
    qint64 cost() const;
    bool heavy() const;

    // The height of the bands in which the page image at `scale` is drawn:
    // heavy_band_rows for a heavy page; for a light one the whole image in one
    // band while it is within whole_image_pixels, else light_band_rows.
    int band_rows(double scale) const;
    // The width of the columns of those bands: the image's width while it is
    // within whole_image_pixels, else tile_column_width.
    int column_width(double scale) const;
    // raster_bands of the image at `scale`: its cells, bands or parts of
    // bands, the units in which it is drawn.
    QList<QRect> bands(double scale, const QRect &area) const;

    // The size in pixels of the image Page::render(scale) makes of the page;
    // fails as that render would for a scale that is not positive or an image
    // over the render budget.
    QSize image_size(double scale) const;

    // Rasterizes the device pixels `area` of the image Page::render(scale)
    // would make (same matrix, same pixels) as an RGB888 image of area's size;
    // pixels of `area` outside that image are white. Callable from any thread,
    // also concurrently; draws on the calling thread alone. An area made of
    // whole bands costs no more than its bands; one that cuts a band
    // rasterizes all of that band.
    QImage render(double scale, const QRect &area) const;

    // Each of `bands` (whole bands of the image at `scale`) as an image of
    // QImage::Format_RGB32, ready to be painted as it is, with the pixels of
    // render(scale, band); several at a time on the engine's worker threads.
    // A failure of any is thrown once all have ended.
    QList<QImage> render_bands(double scale, const QList<QRect> &bands) const;

    // The whole page at `scale`; pixel-identical to Page::render(scale). A
    // light page is drawn in one pass on the calling thread; a heavy one in
    // bands on every core, its images decoded once for all of them.
    QImage render_parallel(double scale) const;
    // render_parallel's pixels as QImage::Format_RGB32, the format the page
    // view paints as it is. Drawn into `spare` where that is an image of the
    // same size and format that shares its pixels with no other image (what
    // it held is overwritten): a page change draws into the memory of the
    // page shown before instead of memory the system must first clear.
    QImage render_to_paint(double scale, QImage spare = QImage()) const;

    // Decodes the images the page draws at `scale` into MuPDF's store, once,
    // where every band drawn at that scale finds them instead of decoding its
    // own rows of them again; they stay there at least while the returned
    // handle lives. Returns how many images it decoded through `decoded`.
    std::shared_ptr<const void> keep_images(double scale, int *decoded = nullptr) const;

    struct Impl;
    explicit DisplayList(std::unique_ptr<Impl> impl);
    Impl &impl() const { return *d; }

private:
    std::unique_ptr<Impl> d;
};

} // namespace engine
