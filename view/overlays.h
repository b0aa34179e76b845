#pragma once

// Drawing of the placed items onto a page image at `scale` pixels per point.
// Shared by the page view and printing.

#include "app/records.h"

class QFont;
class QPainter;

// The item's image stretched into its rectangle × scale (not rounded).
void paint_signature(QPainter &painter, const SignatureItem &item, double scale);

// The stamp's text in Helvetica, "#111827", its baseline starting at the
// rounded (x × scale, y × scale). Leaves that font and pen on the painter.
void paint_text_stamp(QPainter &painter, const TextItem &item, double scale);

// Helvetica at `pixel_size`, normal weight, with nothing left to take from
// the font of the device it is painted on.
QFont stamp_font(int pixel_size);

// The stamp's pixel size at `scale`: max(1, rounded size × scale).
int stamp_pixel_size(int size, double scale);

// The dashed "#7C3AED" outline of the selection frames.
void set_frame_pen(QPainter &painter);
