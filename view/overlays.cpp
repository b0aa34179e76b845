#include "view/overlays.h"

#include "engine/stamp_layout.h"
#include "view/view_math.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

void paint_signature(QPainter &painter, const SignatureItem &item, double scale)
{
    const QRectF target(item.x * scale, item.y * scale, item.width * scale, item.height * scale);
    painter.drawImage(target, item.image);
}

namespace {

// The view's face of a stamp font: the font's own file, loaded once, then
// sized per stamp. Unhinted, as PDF readers draw it.
QRawFont stamp_raw_font(int font, double pixel_size)
{
    // Kept to the end of the process, like the font data they read: never
    // destroyed after the application object.
    static auto *loaded = new QHash<int, QRawFont>;
    auto it = loaded->find(font);
    if (it == loaded->end())
        it = loaded->insert(font, QRawFont(engine::stamp_font(font).data, pixel_size, QFont::PreferNoHinting));
    QRawFont raw = it.value();
    raw.setPixelSize(pixel_size);
    return raw;
}

QPoint stamp_origin(const TextItem &item, double scale)
{
    return QPoint(int(round_half_even(item.x * scale)), int(round_half_even(item.y * scale)));
}

// A glyph origin on the quarter-pixel grid, rounded down (a thousandth of a
// pixel forgiven), where PDF rasterizers put the glyphs of text at the sizes
// stamps have; the view then draws the same pixels as poppler does.
QPointF quarter_pixel(QPointF at)
{
    return QPointF(std::floor(at.x() * 4 + 0.001) / 4, std::floor(at.y() * 4 + 0.001) / 4);
}

} // namespace

std::shared_ptr<const engine::StampLayout> stamp_layout(const TextItem &item)
{
    if (item.layout && item.layout->text == item.text && item.layout->size == item.size)
        return item.layout;
    return std::make_shared<const engine::StampLayout>(engine::layout_stamp(item.text, item.size));
}

void paint_text_stamp(QPainter &painter, const TextItem &item, double scale)
{
    const std::shared_ptr<const engine::StampLayout> layout = stamp_layout(item);
    // The glyphs keep the layout's proportions exactly, so the stamp is as
    // wide on screen as in the saved file.
    const double pixel_size = std::max(1.0, item.size * scale);
    const double k = item.size > 0 ? pixel_size / item.size : 0;
    // Every run is made before the first is drawn: a font that cannot be had
    // leaves out the whole stamp, not the runs after it.
    QList<QGlyphRun> glyph_runs;
    glyph_runs.reserve(layout->runs.size());
    for (const engine::StampRun &run : layout->runs) {
        QList<quint32> glyphs;
        QList<QPointF> positions;
        glyphs.reserve(run.glyphs.size());
        positions.reserve(run.glyphs.size());
        for (const engine::StampGlyph &glyph : run.glyphs) {
            glyphs.append(glyph.id);
            positions.append(quarter_pixel(glyph.origin * k));
        }
        QGlyphRun glyph_run;
        glyph_run.setRawFont(stamp_raw_font(run.font, pixel_size));
        glyph_run.setGlyphIndexes(glyphs);
        glyph_run.setPositions(positions);
        glyph_runs.append(glyph_run);
    }
    painter.setPen(QColor(QStringLiteral("#111827")));
    const QPoint origin = stamp_origin(item, scale);
    for (const QGlyphRun &glyph_run : std::as_const(glyph_runs))
        painter.drawGlyphRun(origin, glyph_run);
}

QRect text_stamp_frame(const TextItem &item, double scale)
{
    const std::shared_ptr<const engine::StampLayout> layout = stamp_layout(item);
    const double pixel_size = std::max(1.0, item.size * scale);
    const double k = item.size > 0 ? pixel_size / item.size : 0;
    const int ascent = int(std::ceil(layout->ascent * k));
    const int height = ascent + int(std::ceil(layout->descent * k));
    const int advance = int(round_half_even(layout->advance * k));
    const QPoint origin = stamp_origin(item, scale);
    return QRect(origin.x() - 3, origin.y() - ascent - 3, advance + 6, height + 6);
}

void set_frame_pen(QPainter &painter)
{
    QPen pen(QColor(QStringLiteral("#7C3AED")));
    pen.setWidth(1);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}
