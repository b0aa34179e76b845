#pragma once

// Copying a rectangle of pixels between images of one format, a row at a time.

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstring>

// Copies the pixels `area` of `from` into `to`, their top-left corner at
// `at`. Both images have the same format of whole bytes per pixel, and the
// rectangle lies inside both.
inline void copy_pixels(const QImage &from, const QRect &area, QImage &to, QPoint at)
{
    Q_ASSERT(from.depth() == to.depth() && from.depth() % 8 == 0);
    Q_ASSERT(from.rect().contains(area) && to.rect().contains(QRect(at, area.size())));
    const int bytes = from.depth() / 8;
    const size_t row = size_t(area.width()) * size_t(bytes);
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(to.scanLine(at.y() + y) + at.x() * bytes, from.constScanLine(area.top() + y) + area.left() * bytes,
                    row);
}
