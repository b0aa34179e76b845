#pragma once

// The records of the viewer state. Page space throughout: PDF points, origin at
// the top-left corner of the page's bounds, y growing downward.

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

namespace engine {
class DisplayList;
struct StampLayout;
}
class TileCache;

enum class ViewMode { width, page, manual };

// One text stamp. (x, y) is the left end of the text's baseline.
struct TextItem
{
    int page = 0;
    QString text;
    int size = 16;
    double x = 0;
    double y = 0;
    // The layout of `text` at `size`, made when either changes, so that
    // painting and the view's bounds do not lay the stamp out again. The view
    // lays it out on the spot where there is none or it no longer matches.
    std::shared_ptr<const engine::StampLayout> layout = {};
};

// One placed signature: its own image drawn stretched into (x, y, width, height).
struct SignatureItem
{
    int page = 0;
    QImage image;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One hit of the last search.
struct SearchMatch
{
    int page_index = 0;
    QRectF rect;
};

// The page image the page view last rasterized, without overlays, with what it
// depends on: the document (by its serial number), the page, the scale and
// the screen's device pixel ratio. A render of the same page of the same
// document at the same scale and ratio only changes the overlays the page
// view paints over it.
struct PageRaster
{
    quint64 document_serial = 0;   // 0 while nothing is kept
    int page = -1;
    QSizeF page_size;              // page space
    double scale = 0;
    QImage image;                  // device pixels at scale × pixel_ratio, carrying that ratio
    QRectF bounds;                 // the page's bounds as MuPDF reports them
    QSize view_size;               // logical pixels: the size of a render at `scale`
    double pixel_ratio = 1;
    // A page image too large to keep whole is drawn from tiles of the page's
    // display list instead; `image` is then null.
    std::shared_ptr<const engine::DisplayList> display_list;
    std::shared_ptr<TileCache> tiles;
    // The page's interpretation ran past the engine's work budget: the page
    // is not rendered again (at any scale) while this document is open, since
    // every attempt would cost the whole budget once more. `image` is null.
    bool overdue = false;
};
