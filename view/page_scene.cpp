#include "view/page_scene.h"

#include "view/overlays.h"
#include "view/pixel_copy.h"
#include "view/view_math.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>

PageOverlays overlays_for_page(int page, double scale, const QList<SearchMatch> &matches, int search_index,
                               const QList<SignatureItem> &signatures, int selected_signature,
                               const QList<TextItem> &text_items, int selected_text)
{
    PageOverlays overlays;
    overlays.scale = scale;
    if (search_index >= 0 && search_index < matches.size() && matches[search_index].page_index == page) {
        overlays.has_highlight = true;
        overlays.highlight = highlight_rect(matches[search_index].rect, scale);
    }
    for (int i = 0; i < signatures.size(); ++i) {
        if (signatures[i].page != page)
            continue;
        if (i == selected_signature)
            overlays.selected_signature = int(overlays.signatures.size());
        overlays.signatures.append(signatures[i]);
    }
    for (int i = 0; i < text_items.size(); ++i) {
        if (text_items[i].page != page)
            continue;
        if (i == selected_text)
            overlays.selected_text = int(overlays.text_items.size());
        overlays.text_items.append(text_items[i]);
    }
    return overlays;
}

namespace {

QRectF signature_rect(const SignatureItem &item, double scale)
{
    return QRectF(item.x * scale, item.y * scale, item.width * scale, item.height * scale);
}

} // namespace

void paint_overlays(QPainter &painter, const PageOverlays &overlays, const QRect &area)
{
    const double scale = overlays.scale;
    if (overlays.has_highlight && overlays.highlight.intersects(area)) {
        QColor highlight(QStringLiteral("#FFEB3B"));
        highlight.setAlpha(160);
        painter.fillRect(overlays.highlight, highlight);
    }
    for (int i = 0; i < overlays.signatures.size(); ++i) {
        const SignatureItem &item = overlays.signatures[i];
        if (!signature_bounds(item, scale).intersects(area))
            continue;
        paint_signature(painter, item, scale);
        if (i == overlays.selected_signature) {
            set_frame_pen(painter);
            painter.drawRect(signature_rect(item, scale));
        }
    }
    for (int i = 0; i < overlays.text_items.size(); ++i) {
        const TextItem &item = overlays.text_items[i];
        try {
            if (!text_stamp_bounds(item, scale).intersects(area))
                continue;
            paint_text_stamp(painter, item, scale);
            if (i == overlays.selected_text) {
                set_frame_pen(painter);
                painter.drawRect(text_stamp_frame(item, scale));
            }
        } catch (const std::exception &) {
            // paint_text_stamp draws nothing when it fails; the items above
            // the stamp are still painted.
        }
    }
}

QRect signature_bounds(const SignatureItem &item, double scale)
{
    // The image covers the pixels its rectangle touches; the frame's 1-pixel
    // pen runs along the right and bottom edges' pixels; one more pixel each
    // way takes in any rounding of either.
    return signature_rect(item, scale).toAlignedRect().adjusted(-2, -2, 2, 2);
}

QRect text_stamp_bounds(const TextItem &item, double scale)
{
    // The frame spans the stamp's advance and its fonts' ascent and descent;
    // the glyphs' ink can reach a little past them (overhangs, marks), which
    // a quarter of the frame's height each way takes in.
    const QRect frame = text_stamp_frame(item, scale);
    const int slack = frame.height() / 4 + 2;
    return frame.adjusted(-slack, -slack, slack, slack);
}

QList<QRect> overlay_item_bounds(const PageOverlays &overlays)
{
    QList<QRect> bounds;
    if (overlays.has_highlight)
        bounds << overlays.highlight;
    for (const SignatureItem &item : overlays.signatures)
        bounds << signature_bounds(item, overlays.scale);
    for (const TextItem &item : overlays.text_items) {
        try {
            bounds << text_stamp_bounds(item, overlays.scale);
        } catch (const std::exception &) {
            // A stamp that cannot be laid out is not painted either.
            bounds << QRect();
        }
    }
    return bounds;
}

QRect device_rect(const QRect &rect, double ratio)
{
    if (ratio == 1)
        return rect;
    return QRect(QPoint(int(std::floor(rect.left() * ratio)), int(std::floor(rect.top() * ratio))),
                 QPoint(int(std::ceil((rect.right() + 1) * ratio)) - 1, int(std::ceil((rect.bottom() + 1) * ratio)) - 1));
}

QImage page_part(const QImage &page, const QRect &rect, QPointF *origin)
{
    const double ratio = page.devicePixelRatio();
    const QRect device = device_rect(rect, ratio);
    QImage part;
    if (page.rect().contains(device)) {
        part = page.copy(device);
    } else {
        part = QImage(device.size(), page.format());
        part.fill(Qt::white);
        const QRect inside = device & page.rect();
        copy_pixels(page, inside, part, inside.topLeft() - device.topLeft());
    }
    part.setDevicePixelRatio(ratio);
    *origin = QPointF(device.left() / ratio, device.top() / ratio);
    return part;
}

namespace {

bool same_signature(const SignatureItem &a, const SignatureItem &b)
{
    return a.image.cacheKey() == b.image.cacheKey() && a.x == b.x && a.y == b.y && a.width == b.width
           && a.height == b.height;
}

bool same_text(const TextItem &a, const TextItem &b)
{
    return a.text == b.text && a.size == b.size && a.x == b.x && a.y == b.y;
}

// Adds to `changed` the old and the new bounds of each item of one kind that
// differs between `before` and `after`, or whose selection does: position by
// position, an item only in one of the lists counting as a difference.
template <typename Item>
void add_item_changes(QRegion &changed, const QList<Item> &before, int selected_before, const QList<Item> &after,
                      int selected_after, bool (*same)(const Item &, const Item &),
                      QRect (*bounds)(const Item &, double), double scale)
{
    const qsizetype count = std::max(before.size(), after.size());
    for (qsizetype i = 0; i < count; ++i) {
        const bool in_before = i < before.size();
        const bool in_after = i < after.size();
        if (in_before && in_after && same(before[i], after[i]) && (selected_before == i) == (selected_after == i))
            continue;
        if (in_before)
            changed += bounds(before[i], scale);
        if (in_after)
            changed += bounds(after[i], scale);
    }
}

} // namespace

QRegion overlay_changes(const PageOverlays &before, const PageOverlays &after)
{
    QRegion changed;
    if (before.has_highlight != after.has_highlight || before.highlight != after.highlight) {
        if (before.has_highlight)
            changed += before.highlight;
        if (after.has_highlight)
            changed += after.highlight;
    }
    const double scale = after.scale;
    add_item_changes(changed, before.signatures, before.selected_signature, after.signatures,
                     after.selected_signature, same_signature, signature_bounds, scale);
    add_item_changes(changed, before.text_items, before.selected_text, after.text_items, after.selected_text,
                     same_text, text_stamp_bounds, scale);
    return changed;
}
