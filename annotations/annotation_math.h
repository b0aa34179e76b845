#pragma once

// The arithmetic of stamps and signatures, fixed to the digit. Page space
// throughout: points, origin at the top-left corner of the page, y down.
//
// A stamp's width is never measured. It is estimated as its number of
// characters (Unicode code points) × its size × a factor: 0.55 to centre a new
// stamp, 0.65 for the pointer's hit box, 0.6 to keep a dragged stamp on the page.

#include "app/records.h"

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

// Number of Unicode code points: a character outside the Basic Multilingual
// Plane (a surrogate pair) counts once.
int code_point_count(const QString &text);

// The text a stamp is made of, from what the text field holds: a line break
// (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029) becomes one space, so that a
// pasted "a\nb" reads "a b"; every other control character but tab (C0, DEL,
// C1), every noncharacter (U+FFFE, U+FFFF, U+FDD0 to U+FDEF and the last two
// of every plane) and every lone surrogate is removed; then white space is
// trimmed from both ends. None of those has a glyph in any font, and a stamp
// that held one could never be saved.
QString stamp_text(const QString &typed);

// x of a new stamp of n characters at `size` on a page `page_width` wide:
// centred by the 0.55 estimate, but never less than 8 points from the left.
double stamp_start_x(int n, int size, double page_width);

// An inclusive box: a point on any of its edges is inside.
struct HitBox
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool contains(QPointF p) const
    {
        return left <= p.x() && p.x() <= right && top <= p.y() && p.y() <= bottom;
    }
};

// The pointer's box of a stamp: 5 points left of its start to 5 beyond
// max(20, n × size × 0.65), from 5 above a full size over the baseline to 6
// below it.
HitBox stamp_hit_box(const TextItem &item);

// The signature's own rectangle, edges included.
HitBox signature_hit_box(const SignatureItem &item);

// Where a dragged stamp goes when the pointer asks for `wanted` (its x and
// baseline y) on a page_size page: x within 0..max(0, W - n × size × 0.6), y
// within size..H, the lower bounds applied last.
QPointF stamp_drag_position(QPointF wanted, int n, int size, QSizeF page_size);

// The same for a signature of `item_size`: x within 0..W - w, y within
// 0..H - h, the lower bounds applied last (a signature taller than its page
// sits at y = 0).
QPointF signature_drag_position(QPointF wanted, QSizeF item_size, QSizeF page_size);

// The box of a signature placed from an image of `image_size` pixels on a
// page_size page: 24 points high unless that is wider than 60 % of the page,
// then exactly that wide; centred, never above or left of the page's corner.
QRectF placed_signature_rect(QSize image_size, QSizeF page_size);

// The box of a signature `current` resized to a height of `value` points:
// capped at the page's full width, grown or shrunk about its old centre, then
// pushed back onto the page (lower bounds last).
QRectF resized_signature_rect(const QRectF &current, QSize image_size, int value, QSizeF page_size);

// The signature size slider for a height: rounded half to even and clamped
// to the slider's 6..80; the label shows the rounded height unclamped.
int signature_slider_value(double height);
QString signature_size_label(double height);
