#pragma once

// The view's arithmetic, fixed to the digit.

#include <QRect>
#include <QRectF>
#include <QString>

// Nearest integer, an exact half going to the even one (2.5 → 2, 3.5 → 4).
long long round_half_even(double value);

// Nearest multiple of 0.01 to the exact value of `value`, ties to the even
// hundredth (0.625 → 0.62; 2.675, stored just below the tie, → 2.67).
double round_to_hundredths(double value);

// "114%" for 1.14: the scale × 100, rounded half to even.
QString percent_text(double scale);

// The fitted scale of a pw × ph page in a viewport of vw × vh pixels, before
// the clamp to [0.1, 4.0]. `scroll_bar_width` is the vertical bar's size-hint
// width, taken off in width mode when the page comes out too tall.
double fit_page_scale(double pw, double ph, int vw, int vh);
double fit_width_scale(double pw, double ph, int vw, int vh, int scroll_bar_width);
double clamp_fit_scale(double scale);

// The zoom after a step of `delta` from `base`: clamped to [0.25, 4.0]
// (upper bound first), then rounded to hundredths.
double zoom_step(double base, double delta);

// The search highlight in image pixels for a page-space rectangle.
QRect highlight_rect(const QRectF &rect, double scale);
