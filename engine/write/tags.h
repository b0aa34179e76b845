#pragma once

// Engine-internal: what the program adds to a page, in the document's
// structure tree, so that assistive technology reads it in a tagged document.

#include "engine/write/page_edit.h"

#include <QString>

namespace engine {

// A structure element for content added to a page.
struct StructureEntry
{
    const char *type = "P";  // the standard structure type, also the content's tag
    QString actual_text;     // /ActualText, when not empty
    QString alt;             // /Alt, when not empty
    fz_rect box = fz_empty_rect; // PDF user space; when not empty, the layout /BBox
};

// `operators` as a marked-content sequence of a new structure element, when
// the edited document is tagged (/MarkInfo /Marked true and a
// /StructTreeRoot): the element goes under the document's one top element
// (or the root, where the root has none or several), its marked content
// (the next free MCID of the page) into the page's entry of the parent tree,
// which is made, with the page's /StructParents, where the page has none.
// In any other document `operators` unchanged.
QByteArray tag_content(PageEdit &edit, const QByteArray &operators, const StructureEntry &entry);

// `operators` (what draws an annotation that was taken into the page's
// content) as marked content of the structure element that referred to the
// annotation, when the edited document is tagged and its structure tree does
// (the element of the annotation's /StructParent, with an object reference
// to it): that reference becomes one to the marked content. In any other
// case `operators` unchanged.
QByteArray retag_flattened(PageEdit &edit, pdf_obj *annotation, const QByteArray &operators);

} // namespace engine
