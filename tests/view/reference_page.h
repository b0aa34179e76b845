/*
 * Builds the expected picture of a page from a window's own state and counts where two pictures
 * disagree. compose takes the page, scale, search hit, signatures and text stamps from the window,
 * so the window must have settled on the state under test first. Its result then goes to compare
 * together with a grab of the page view, and a count of zero means the two match.
 */
#pragma once

// The page as the renderer used to compose it: the whole page rasterized at
// the window's render_scale, the overlays painted into that image in one pass.
// The page view's paint-time drawing must match it pixel for pixel.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "view/overlays.h"
#include "view/view_math.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace reference {

inline QImage compose(const PDFLayoutTest &window, double device_ratio = 1.0)
{
    const double scale = window.render_scale;
    // The ratio goes into the raster and is then set on the image, so the painter keeps working in
    // logical units. At scale 1.25 and ratio 2 the page has 2.5 pixels per point, while overlays
    // are still placed at 1.25 units per point.
    QImage image = window.document->load_page(window.page_number)->render(scale * device_ratio);
    image.setDevicePixelRatio(device_ratio);
    QPainter painter(&image);
    if (window.search_index >= 0 && window.search_index < window.search_matches.size()
        && window.search_matches[window.search_index].page_index == window.page_number) {
        QColor highlight(QStringLiteral("#FFEB3B"));
        highlight.setAlpha(160);
        painter.fillRect(highlight_rect(window.search_matches[window.search_index].rect, scale), highlight);
    }
    for (int i = 0; i < window.signatures.size(); ++i) {
        const SignatureItem &item = window.signatures[i];
        if (item.page != window.page_number)
            continue;
        paint_signature(painter, item, scale);
        if (i == window.selected_signature) {
            set_frame_pen(painter);
            painter.drawRect(QRectF(item.x * scale, item.y * scale, item.width * scale, item.height * scale));
        }
    }
    for (int i = 0; i < window.text_items.size(); ++i) {
        const TextItem &item = window.text_items[i];
        if (item.page != window.page_number)
            continue;
        paint_text_stamp(painter, item, scale);
        if (i == window.selected_text) {
            set_frame_pen(painter);
            painter.drawRect(text_stamp_frame(item, scale));
        }
    }
    painter.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

// Where two images of one size differ: the count of pixels and the first one.
struct Difference
{
    int pixels = 0;
    QPoint first;
    int largest_channel = 0;
};

// Checks only the area both images share, so a difference in size goes unreported and callers must
// compare sizes themselves.
inline Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < std::min(x.height(), y.height()); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < std::min(x.width(), y.width()); ++col) {
            // The mask drops the top byte, which carries no colour in RGB32.
            if ((p[col] & 0xFFFFFF) == (q[col] & 0xFFFFFF))
                continue;
            if (d.pixels++ == 0)
                d.first = QPoint(col, row);
            d.largest_channel = std::max({d.largest_channel, std::abs(qRed(p[col]) - qRed(q[col])),
                                          std::abs(qGreen(p[col]) - qGreen(q[col])),
                                          std::abs(qBlue(p[col]) - qBlue(q[col]))});
        }
    }
    return d;
}

} // namespace reference
