#pragma once

// Engine-internal: which annotations go into the page beneath a stamp.

#include <QList>
#include <QRectF>

namespace engine {

// Whether two rectangles (either orientation of y) share an area; touching
// edges do not count.
bool rects_overlap(const QRectF &a, const QRectF &b);

// Which of `rects` (the annotations as they are drawn, first to last) to
// flatten beneath content drawn over `area`: those that overlap it, and then
// every one drawn before a flattened one that overlaps it, since what lies
// beneath a flattened annotation has to be drawn before it as well. Drawing
// the chosen ones in their order, then the new content, with the others still
// drawn over all of it, gives what the annotations and then the new content
// drawn in turn give.
QList<bool> annotations_to_flatten(const QList<QRectF> &rects, const QRectF &area);

} // namespace engine
