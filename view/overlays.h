#pragma once

// Drawing of the placed items onto a page image at `scale` pixels per point.
// Shared by the page view and printing.

#include "app/records.h"

#include <memory>

class QFont;
class QPainter;
class QRect;

// The item's image stretched into its rectangle × scale (not rounded).
void paint_signature(QPainter &painter, const SignatureItem &item, double scale);

// The stamp's layout: the one kept with it while that is of its text at its
// size, else engine::layout_stamp's now (which throws engine::Error when it
// fails).
std::shared_ptr<const engine::StampLayout> stamp_layout(const TextItem &item);

// The stamp's glyphs as stamp_layout gives them (Helvetica, or the built-in
// face for each script), in "#111827", at max(1, size × scale) pixels per em,
// the baseline starting at the rounded (x × scale, y × scale). Leaves that pen
// on the painter. Throws engine::Error, having drawn nothing and left the
// painter as it was, when the layout or one of its fonts cannot be had.
void paint_text_stamp(QPainter &painter, const TextItem &item, double scale);

// The selection frame of a stamp drawn by paint_text_stamp: left x − 3, top
// y − ascent − 3, width advance + 6, height (ascent + descent) + 6, with (x, y)
// the rounded baseline start, ascent and descent the deepest of the stamp's
// fonts rounded up, and advance the laid-out width rounded.
QRect text_stamp_frame(const TextItem &item, double scale);

// The dashed "#7C3AED" outline of the selection frames.
void set_frame_pen(QPainter &painter);
