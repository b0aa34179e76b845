#pragma once

// Engine-internal: one page of a document being edited.

#include "engine/read/document.h"

#include <map>

namespace engine {

// One page of a PDF document being edited: the map from page space (points,
// origin at the top-left of the page's bounds, y down) to the page's own PDF
// user space, and the operations that add content over what the page shows.
class PageEdit
{
public:
    PageEdit(Document::Impl &d, int index);

    // Adds `operators` (a self-contained q … Q group in PDF user space) after
    // the page's content. Content that leaves the graphics state changed (an
    // open q, a stray Q, a cm, clip or colour outside any q … Q) is first
    // wrapped so that nothing of it reaches what is added. Content that MuPDF
    // stops reading before its end (it would hide what is added) is refused
    // with Error. The page's content is read, balanced and probed once, at
    // its first stamp: later ones join the stream the first one added.
    void append(const QByteArray &operators);

    // Puts `ref` into the page's resources under `category` (Font, XObject),
    // with a name that is free there or already names the same object, and
    // returns that name. Resources the page shares with others (inherited,
    // or one object for several pages) are first copied into the page, with
    // the category's dictionary, so that what is added stays off the others.
    QByteArray add_resource(pdf_obj *category, pdf_obj *ref, const char *prefix);

    const int index;
    fz_context *const ctx;
    pdf_document *const doc;
    Owned<pdf_page> page;
    fz_matrix to_pdf = fz_identity;

private:
    // Adds `operators` to the stream an earlier append put after the page's
    // content; false when there is none (or it no longer ends the contents).
    bool add_to_earlier(const QByteArray &operators);

    // Takes out of the page's contents array the entries that name no
    // stream of the file as it was before the program's edits: they show
    // nothing, but would show whatever the program adds under their number
    // (a font file or an image's samples, read as content).
    void drop_missing_contents();

    std::map<int, Document::Impl::AddedContent> &added;
    const int &objects_before_edits;
};

} // namespace engine
