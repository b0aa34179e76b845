#pragma once

// What the page view paints over the page raster at paint time, and which
// part of the view a change of it touches. Page-view pixels throughout
// (logical pixels: one page point is `scale` of them).

#include "app/records.h"

#include <QList>
#include <QRect>
#include <QRegion>

class QPainter;

// The overlays of the shown page, in the order they are painted: the search
// highlight, the signatures, the text stamps, each selected one followed by
// its frame. Only the items of the shown page are held.
struct PageOverlays
{
    double scale = 1;
    bool has_highlight = false;
    QRect highlight;                  // already in pixels
    QList<SignatureItem> signatures;
    int selected_signature = -1;      // index into `signatures`, or -1
    QList<TextItem> text_items;
    int selected_text = -1;           // index into `text_items`, or -1
};

// The overlays of page `page` from the window's records.
PageOverlays overlays_for_page(int page, double scale, const QList<SearchMatch> &matches, int search_index,
                               const QList<SignatureItem> &signatures, int selected_signature,
                               const QList<TextItem> &text_items, int selected_text);

// Paints, in their order, those whose bounds (below) meet `area`: the others
// draw nothing there. A stamp that cannot be painted (its layout or one of its
// fonts fails) is left out, its frame with it, and the rest painted: this
// throws nothing.
void paint_overlays(QPainter &painter, const PageOverlays &overlays, const QRect &area);

// The pixels one overlay item can touch, its frame included.
QRect signature_bounds(const SignatureItem &item, double scale);
QRect text_stamp_bounds(const TextItem &item, double scale);

// What each overlay can touch (the highlight, each signature, each stamp);
// nothing for a stamp that cannot be laid out. Throws nothing.
QList<QRect> overlay_item_bounds(const PageOverlays &overlays);

// The device pixels that cover the logical rectangle `rect` at `ratio`.
QRect device_rect(const QRect &rect, double ratio);

// The logical rectangle `rect` of a page raster that carries its device pixel
// ratio: a copy of the device pixels that cover it, with the same ratio, white
// where they run past the raster. `origin` gets the logical position of the
// copy's first pixel (rect's top-left unless the ratio puts it between pixels).
QImage page_part(const QImage &page, const QRect &rect, QPointF *origin);

// What must be repainted when `before` is replaced by `after` over the same
// page raster at the same scale: the old and the new bounds of every item
// that differs (a change of stacking position counts as a difference).
QRegion overlay_changes(const PageOverlays &before, const PageOverlays &after);
