#include "view/overlays.h"

#include "view/view_math.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>

void paint_signature(QPainter &painter, const SignatureItem &item, double scale)
{
    const QRectF target(item.x * scale, item.y * scale, item.width * scale, item.height * scale);
    painter.drawImage(target, item.image);
}

int stamp_pixel_size(int size, double scale)
{
    return int(std::max(1LL, round_half_even(size * scale)));
}

QFont stamp_font(int pixel_size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(pixel_size);
    // Every property counts as set, so that a painter on a widget does not
    // fill the unset ones (the weight) from the widget's own font: the stamp
    // looks the same on the page view as on an image or a printer.
    font = font.resolve(QFont());
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

void paint_text_stamp(QPainter &painter, const TextItem &item, double scale)
{
    painter.setFont(stamp_font(stamp_pixel_size(item.size, scale)));
    painter.setPen(QColor(QStringLiteral("#111827")));
    painter.drawText(QPoint(int(round_half_even(item.x * scale)), int(round_half_even(item.y * scale))), item.text);
}

void set_frame_pen(QPainter &painter)
{
    QPen pen(QColor(QStringLiteral("#7C3AED")));
    pen.setWidth(1);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}
