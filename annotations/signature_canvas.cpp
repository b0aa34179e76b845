/*
 * Records mouse strokes in widget pixels, shows them and turns them into an image. A left press
 * starts the active stroke, moves extend it and a release appends it to the finished ones; each
 * change asks for a repaint, which draws from both. The widget and the exported image share one
 * drawing routine, so the ink looks the same in each.
 */
#include "annotations/signature_canvas.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <climits>

SignatureCanvas::SignatureCanvas(QWidget *parent) : QWidget(parent)
{
    setFixedSize(240, 120);
    setStyleSheet(QStringLiteral("background:white;"));
}

void SignatureCanvas::clear()
{
    strokes.clear();
    active.clear();
    update();
}

void SignatureCanvas::draw_strokes(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(QStringLiteral("#172554")), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    auto draw = [&painter](const Stroke &stroke) {
        // A line between two equal points has no length, and Qt paints nothing
        // for it, round caps or not: a stroke that never left its pixel (a
        // click) is drawn as a point, a dot of the pen's width.
        const bool one_pixel = std::all_of(stroke.begin(), stroke.end(),
                                           [&stroke](QPoint point) { return point == stroke.front(); });
        // all_of is also true for an empty stroke, so isEmpty must be tested before front is used.
        if (!stroke.isEmpty() && one_pixel) {
            painter.drawPoint(stroke.front());
            return;
        }
        for (qsizetype i = 1; i < stroke.size(); ++i)
            painter.drawLine(stroke[i - 1], stroke[i]);
    };
    for (const Stroke &stroke : strokes)
        draw(stroke);
    if (!active.isEmpty())
        draw(active);
}

QRect signature_crop_rect(const QList<SignatureCanvas::Stroke> &strokes, QSize pad_size)
{
    // These start values make the first point set all four bounds, so the strokes must hold at
    // least one point; signature_image returns early when there are none.
    int min_x = INT_MAX, min_y = INT_MAX, max_x = INT_MIN, max_y = INT_MIN;
    for (const SignatureCanvas::Stroke &stroke : strokes) {
        for (const QPoint &point : stroke) {
            min_x = std::min(min_x, point.x());
            min_y = std::min(min_y, point.y());
            max_x = std::max(max_x, point.x());
            max_y = std::max(max_y, point.y());
        }
    }
    const int left = std::max(0, min_x - 5);
    const int top = std::max(0, min_y - 5);
    // right and bottom are exclusive, hence 6 and not 5: a single point at x = 100 gives 95 to
    // 106, which is 5 pixels on each side of its own.
    const int right = std::min(pad_size.width(), max_x + 6);
    const int bottom = std::min(pad_size.height(), max_y + 6);
    return QRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

std::optional<QImage> SignatureCanvas::signature_image() const
{
    if (strokes.isEmpty())
        return std::nullopt;

    const QRect crop = signature_crop_rect(strokes, size());
    QImage image(crop.size(), QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it must be filled before anything is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // One pad pixel is one image pixel; no background, no border.
    painter.translate(-crop.left(), -crop.top());
    draw_strokes(painter);
    painter.end();
    return image;
}

void SignatureCanvas::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // A stroke still in progress is dropped.
    active = Stroke{event->position().toPoint()};
    update();
}

void SignatureCanvas::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    // active is also empty after a clear in mid-drag; the rest of that drag then adds nothing.
    if (active.isEmpty() || !(event->buttons() & Qt::LeftButton))
        return;
    active.append(event->position().toPoint());
    update();
}

void SignatureCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // The release of any button ends the stroke.
    if (active.isEmpty())
        return;
    // The release point is added even when nothing moved, so a click becomes two equal points,
    // which draw_strokes paints as a dot.
    active.append(event->position().toPoint());
    strokes.append(active);
    active.clear();
    update();
}

void SignatureCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QStringLiteral("white")));
    draw_strokes(painter);
    QPen border(QColor(QStringLiteral("#64748B")));
    border.setWidth(2);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Half of the 2-pixel pen falls outside the outline, so the rectangle is inset to keep the
    // border within the widget.
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}
