#pragma once

// Engine-internal: annotations drawn into the page beneath a stamp.
//
// A viewer draws annotations over the page's content, so content added to
// the page (a stamp, a signature) disappears under a form field with a
// background or any other annotation whose appearance covers it. The view
// draws the stamps over the annotations; for the saved file to show the
// same, the annotations a stamp overlaps become page content beneath it.

#include "engine/write/page_edit.h"

namespace engine {

// Takes the annotations of the edited page that content over `area` (PDF
// user space) would lie under out of the page (annotations_to_flatten): the
// ones MuPDF draws, that is with neither the hidden nor the no-view flag and
// with a normal appearance (links and popups it never draws). An appearance
// MuPDF made itself when the page loaded is first written into the
// document. Each leaves /Annots, a widget also the form's field tree (with
// the parent fields it leaves without kids), a markup annotation together
// with its popup. Returns the operators that draw their appearances where
// they were, to go into the page before the new content; empty when none
// lies there.
QByteArray flatten_annotations_under(PageEdit &edit, const fz_rect &area);

} // namespace engine
