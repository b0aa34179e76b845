#pragma once

// The page's drop shadow: the look of QGraphicsDropShadowEffect (blur radius
// 10, offset (0, 2), black at alpha 45) around the opaque page view, without
// its cost on every repaint. The effect's own output for the page's size is
// made once per size and device pixel ratio; the page area paints the part of
// it outside the page beneath the page view, which then paints itself
// directly and only where something changed.

#include <QImage>
#include <QRect>

class QGraphicsEffect;
class QPainter;

class PageShadow
{
public:
    static constexpr double blur_radius = 10;
    static constexpr double offset_x = 0;
    static constexpr double offset_y = 2;
    static constexpr int alpha = 45;

    // A QGraphicsDropShadowEffect with the parameters above.
    static QGraphicsEffect *reference_effect();

    // The pixels the shadow of a page at `page` can cover, the page included
    // (as the effect bounds its output).
    static QRect bounds(const QRect &page);

    // The effect's own output around an opaque widget of `size` at device
    // pixel ratio `ratio`, on a transparent image `margin` logical pixels
    // larger on every side.
    static QImage effect_output(QSize size, double ratio, int margin);

    // Paints the shadow around a page at `page` (the painter's coordinates),
    // for a device of pixel ratio `ratio`, beneath where the page will be
    // painted. The inside of `page` is left alone.
    void paint(QPainter &painter, const QRect &page, double ratio);

    // Logical pixels of transparent border around the effect's output; more
    // than the blur reaches.
    static constexpr int margin = 16;
    // Pages up to this many logical pixels a side get the effect's output for
    // their own size; larger ones that of a probe this large, extended along
    // the middle of each edge, where the blurred edge no longer changes.
    static constexpr int probe_side = 512;

    // How many times the effect's output has been made (once per page size
    // up to probe_side, once per probe size beyond).
    int blurs() const { return blur_count; }

private:
    static QSize probe_for(QSize size);
    void prepare(QSize size, double ratio);
    // The part in `area` (logical, the page's top-left at 0, 0) of the shadow
    // around a page of `size`.
    QImage band_image(QSize size, double ratio, const QRect &area) const;

    QSize prepared_size;
    double prepared_ratio = 0;
    QImage probe;        // the effect's output for the probe
    QSize probe_size;
    double probe_ratio = 0;
    int blur_count = 0;
    struct Band
    {
        QRect area;      // logical, the page's top-left at 0, 0
        QImage image;
    };
    Band bands[4];
};
