/*
 * Stateless calculations for stamps and signatures: text, sizes and positions go in, and cleaned
 * text, coordinates or boxes come out. The stamp functions work from a character count that
 * callers get from code_point_count, except stamp_hit_box, which counts for itself.
 * placed_signature_rect gives a signature its first box, and resized_signature_rect derives the
 * next from the current one.
 */
#include "annotations/annotation_math.h"

#include "view/view_math.h"

#include <algorithm>

int code_point_count(const QString &text)
{
    return int(text.toUcs4().size());
}

QString stamp_text(const QString &typed)
{
    QString text;
    text.reserve(typed.size());
    const qsizetype n = typed.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = typed[i];
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && typed[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, typed[i + 1]);
            ++i;
        } else if (c.isSurrogate()) {
            continue;  // half of a pair without its other half
        }
        if (code == '\t') {
            text += c;
        } else if (code == '\r' || code == '\n' || code == 0x0B || code == 0x0C || code == 0x85 || code == 0x2028
                   || code == 0x2029) {
            // The CR has already given the space for its LF, so "a\r\nb" gets one space, while
            // "a\n\nb" gets two.
            if (!(code == '\n' && i > 0 && typed[i - 1] == QLatin1Char('\r')))
                text += QLatin1Char(' ');
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || QChar::isNonCharacter(code)) {
            continue;
        } else {
            text += QString::fromUcs4(&code, 1);
        }
    }
    return text.trimmed();
}

double stamp_start_x(int n, int size, double page_width)
{
    const double estimate = n * size * 0.55;
    // Ten characters at size 12 count as 66 points and start at 267 on a 600-point page; an
    // estimate wider than the page would give a negative x.
    return std::max(8.0, (page_width - estimate) / 2);
}

HitBox stamp_hit_box(const TextItem &item)
{
    const double s = item.size;
    const double e = std::max(20.0, code_point_count(item.text) * s * 0.65);
    return {item.x - 5, item.y - s - 5, item.x + e + 5, item.y + 6};
}

HitBox signature_hit_box(const SignatureItem &item)
{
    return {item.x, item.y, item.x + item.width, item.y + item.height};
}

QPointF stamp_drag_position(QPointF wanted, int n, int size, QSizeF page_size)
{
    const double d = n * size * 0.6;
    const double x = std::max(0.0, std::min(wanted.x(), std::max(0.0, page_size.width() - d)));
    // The lower bound is outermost so that it wins when the range is empty: size 40 on a page 30
    // high gives y = 40.
    const double y = std::max(double(size), std::min(wanted.y(), page_size.height()));
    return {x, y};
}

QPointF signature_drag_position(QPointF wanted, QSizeF item_size, QSizeF page_size)
{
    const double x = std::max(0.0, std::min(wanted.x(), page_size.width() - item_size.width()));
    const double y = std::max(0.0, std::min(wanted.y(), page_size.height() - item_size.height()));
    return {x, y};
}

QRectF placed_signature_rect(QSize image_size, QSizeF page_size)
{
    const double iw = image_size.width();
    const double ih = image_size.height();
    const double page_width = page_size.width();
    double h = 24.0;
    double w = h * iw / std::max(1.0, ih);
    // A 1000 × 50 image would be 480 wide at 24 high; on a 600-point page it becomes 360 × 18.
    // Since w exceeds the limit here, iw cannot be zero.
    if (w > 0.6 * page_width) {
        w = 0.6 * page_width;
        h = w * ih / iw;
    }
    const double x = std::max(0.0, (page_width - w) / 2);
    const double y = std::max(0.0, (page_size.height() - h) / 2);
    return {x, y, w, h};
}

QRectF resized_signature_rect(const QRectF &current, QSize image_size, int value, QSizeF page_size)
{
    const double iw = image_size.width();
    const double ih = image_size.height();
    const double page_width = page_size.width();
    double w = value * iw / std::max(1.0, ih);
    double h = value;
    if (w > page_width) {
        w = page_width;
        h = page_width * ih / iw;
    }
    const double cx = current.x() + current.width() / 2;
    const double cy = current.y() + current.height() / 2;
    // Pushing the box back moves its centre too: at x = 0, growing from 50 to 100 wide keeps x at
    // 0, but shrinking to 50 again puts it at 25.
    const double x = std::max(0.0, std::min(cx - w / 2, page_width - w));
    const double y = std::max(0.0, std::min(cy - h / 2, page_size.height() - h));
    return {x, y, w, h};
}

int signature_slider_value(double height)
{
    return int(std::clamp(round_half_even(height), 6LL, 80LL));
}

QString signature_size_label(double height)
{
    return QString::number(round_half_even(height));
}
