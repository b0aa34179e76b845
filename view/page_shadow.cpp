#include "view/page_shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

QGraphicsEffect *PageShadow::reference_effect()
{
    auto *effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(blur_radius);
    effect->setOffset(offset_x, offset_y);
    effect->setColor(QColor(0, 0, 0, alpha));
    return effect;
}

QRect PageShadow::bounds(const QRect &page)
{
    const QRectF rect(page);
    return rect.united(rect.translated(offset_x, offset_y).adjusted(-blur_radius, -blur_radius, blur_radius, blur_radius))
        .toAlignedRect();
}

QImage PageShadow::effect_output(QSize size, double ratio, int margin)
{
    QWidget holder;
    holder.resize(size + QSize(2 * margin, 2 * margin));
    auto *page = new QWidget(&holder);
    page->setGeometry(QRect(QPoint(margin, margin), size));
    // Only the page's outline counts for the shadow: any opaque fill does.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    page->setGraphicsEffect(reference_effect());
    QImage out((QSizeF(holder.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    holder.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

namespace {

// Where a device column (or row) of the shadow around a widget `target`
// device pixels long comes from in a probe `probe` device pixels long: the
// first and last halves map straight, the middle repeats the probe's middle.
int probe_index(int i, int target, int probe)
{
    const int half = probe / 2;
    if (i < half)
        return i;
    if (i >= target - (probe - half))
        return i - (target - probe);
    return half;
}

} // namespace

QSize PageShadow::probe_for(QSize size)
{
    // At most probe_side wide and high, with the same parity as the page, so
    // that the probe's halves fall on whole device pixels at ratio 1.5 too.
    const auto side = [](int length) { return length <= probe_side ? length : probe_side + (length - probe_side) % 2; };
    return QSize(side(size.width()), side(size.height()));
}

void PageShadow::prepare(QSize size, double ratio)
{
    if (size == prepared_size && ratio == prepared_ratio)
        return;
    const QSize wanted = probe_for(size);
    if (wanted != probe_size || ratio != probe_ratio || probe.isNull()) {
        probe = effect_output(wanted, ratio, margin);
        probe_size = wanted;
        probe_ratio = ratio;
        ++blur_count;
    }
    prepared_size = size;
    prepared_ratio = ratio;
    const QRect outer = bounds(QRect(QPoint(0, 0), size));
    const QRect inner(QPoint(0, 0), size);
    const QRect areas[4] = {
        QRect(QPoint(outer.left(), outer.top()), QPoint(outer.right(), inner.top() - 1)),
        QRect(QPoint(outer.left(), inner.bottom() + 1), QPoint(outer.right(), outer.bottom())),
        QRect(QPoint(outer.left(), inner.top()), QPoint(inner.left() - 1, inner.bottom())),
        QRect(QPoint(inner.right() + 1, inner.top()), QPoint(outer.right(), inner.bottom())),
    };
    for (int i = 0; i < 4; ++i)
        bands[i] = Band{areas[i], band_image(size, ratio, areas[i])};
    // Kept for the next size only while it is small; the bands hold the rest.
    if (qint64(probe.width()) * probe.height() > qint64(2) << 20)
        probe = QImage();
}

QImage PageShadow::band_image(QSize size, double ratio, const QRect &area) const
{
    // Device pixels of the whole shadow, its origin at (-margin, -margin).
    const int target_w = int(std::lround((size.width() + 2 * margin) * ratio));
    const int target_h = int(std::lround((size.height() + 2 * margin) * ratio));
    const auto device_at = [&](int logical) { return int(std::lround((logical + margin) * ratio)); };
    const QRect device(QPoint(device_at(area.left()), device_at(area.top())),
                       QPoint(device_at(area.right() + 1) - 1, device_at(area.bottom() + 1) - 1));
    QImage out(device.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    for (int y = 0; y < out.height(); ++y) {
        const int ty = device.top() + y;
        if (ty < 0 || ty >= target_h)
            continue;
        const auto *row = reinterpret_cast<const QRgb *>(probe.constScanLine(probe_index(ty, target_h, probe.height())));
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int tx = device.left() + x;
            if (tx >= 0 && tx < target_w)
                dst[x] = row[probe_index(tx, target_w, probe.width())];
        }
    }
    out.setDevicePixelRatio(ratio);
    return out;
}

void PageShadow::paint(QPainter &painter, const QRect &page, double ratio)
{
    if (page.isEmpty())
        return;
    prepare(page.size(), ratio);
    for (const Band &band : bands) {
        if (!band.image.isNull())
            painter.drawImage(QPointF(page.topLeft() + band.area.topLeft()), band.image);
    }
}
