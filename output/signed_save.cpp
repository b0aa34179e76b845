/*
 * Picks how a save writes a document from its signed fields and whether it can be appended to,
 * then words the warning that choice calls for, so save_question expects the way save_way gave for
 * the same document.
 */
#include "output/signed_save.h"

#include "engine/engine.h"

#include <QCoreApplication>

SaveWay save_way(const engine::Document &document, bool adds_content)
{
    if (document.signatures().signed_fields == 0 || !document.can_append())
        return SaveWay::rewrite;
    return adds_content ? SaveWay::append : SaveWay::copy;
}

QString save_question(const engine::Document &document, SaveWay way)
{
    const engine::Document::Signatures signatures = document.signatures();
    // An unsigned document is rewritten too, so the way alone does not show a loss: with 0 signed
    // fields nothing is asked.
    if (way == SaveWay::rewrite && signatures.signed_fields > 0)
        return QCoreApplication::translate(
            "PDFLayoutTest",
            "This document is signed, but its file is damaged, so the stamps cannot be added "
            "without rewriting it. Its signatures will no longer be valid in the saved copy.");
    // Stamps become part of the pages: a change that no certification level
    // allows (the most permissive one still allows only forms, signatures and
    // annotations).
    if (way == SaveWay::append && signatures.certification > 0)
        return QCoreApplication::translate(
            "PDFLayoutTest",
            "This document is certified by its author against changes to its pages. The stamps "
            "become part of the pages, so the certification will no longer hold in the saved copy; "
            "the signatures themselves stay intact.");
    // Also reached by a certified document saved as a copy, since its bytes do not change.
    return QString();
}
