// A document reduced to some of its pages, for a printout of a page range.

#include "engine/read/document.h"

#include <vector>

namespace engine {

namespace {

// Page attributes a page may take from its ancestors in the page tree.
pdf_obj *const inherited_keys[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};

// Field attributes a widget may take from its parent fields.
pdf_obj *const field_keys[] = {PDF_NAME(FT), PDF_NAME(V), PDF_NAME(DV), PDF_NAME(DA), PDF_NAME(Ff),
                               PDF_NAME(Q), PDF_NAME(Opt), PDF_NAME(MaxLen), PDF_NAME(T)};

// Catalog entries that reach pages from outside the page tree, or describe
// the whole document: none of them prints.
const char *const catalog_keys[] = {"Outlines", "Names", "Dests", "OpenAction", "PageLabels", "StructTreeRoot",
                                    "AcroForm", "Threads", "AA"};

// Keeps what `page`'s annotations show and cuts what leads from them to
// other pages: links go, and the others lose their actions, their page
// reference and (for a widget) the field tree above them, whose own values
// they take.
void cut_annotations(fz_context *ctx, pdf_document *doc, pdf_obj *page)
{
    pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    if (!pdf_is_array(ctx, annots))
        return;
    pdf_obj *kept = pdf_new_array(ctx, doc, pdf_array_len(ctx, annots));
    fz_try(ctx)
    {
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
            pdf_obj *annot = pdf_array_get(ctx, annots, i);
            if (!pdf_is_dict(ctx, annot) || pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
                continue;
            for (pdf_obj *key : field_keys)
                if (!pdf_dict_get(ctx, annot, key))
                    if (pdf_obj *value = pdf_dict_get_inheritable(ctx, annot, key))
                        pdf_dict_put(ctx, annot, key, value);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
                pdf_dict_del(ctx, annot, PDF_NAME(Parent));
            pdf_dict_del(ctx, annot, PDF_NAME(P));
            pdf_dict_del(ctx, annot, PDF_NAME(A));
            pdf_dict_del(ctx, annot, PDF_NAME(AA));
            pdf_dict_del(ctx, annot, PDF_NAME(Dest));
            pdf_dict_del(ctx, annot, PDF_NAME(IRT));
            pdf_array_push(ctx, kept, annot);
        }
        pdf_dict_put(ctx, page, PDF_NAME(Annots), kept);
    }
    fz_always(ctx) pdf_drop_obj(ctx, kept);
    fz_catch(ctx) fz_rethrow(ctx);
}

} // namespace

void Document::keep_pages(const QList<int> &indices)
{
    fz_context *ctx = d->ctx();
    pdf_document *doc = d->require_pdf();
    const int count = page_count();
    for (qsizetype i = 0; i < indices.size(); ++i)
        if (indices[i] < 0 || indices[i] >= count || (i > 0 && indices[i] <= indices[i - 1]))
            throw Error(QStringLiteral("The pages to keep are not pages of the document in ascending order"));
    if (indices.isEmpty())
        throw Error(QStringLiteral("No pages to keep"));

    Owned<pdf_obj *> pages(ctx);
    Owned<pdf_obj> kids(ctx);
    const int n = int(indices.size());
    guarded(ctx, [&] {
        pages = static_cast<pdf_obj **>(fz_calloc(ctx, size_t(n), sizeof(pdf_obj *)));
        kids = pdf_new_array(ctx, doc, n);
        // Every page is found before the tree changes.
        for (int i = 0; i < n; ++i) {
            pdf_obj *page = pdf_lookup_page_obj(ctx, doc, indices[i]);
            for (pdf_obj *key : inherited_keys)
                if (!pdf_dict_get(ctx, page, key))
                    if (pdf_obj *value = pdf_dict_get_inheritable(ctx, page, key))
                        pdf_dict_put(ctx, page, key, value);
            pages.get()[i] = page;
        }
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj *tree = pdf_dict_get(ctx, root, PDF_NAME(Pages));
        for (int i = 0; i < n; ++i) {
            pdf_obj *page = pages.get()[i];
            pdf_dict_put(ctx, page, PDF_NAME(Parent), tree);
            pdf_dict_del(ctx, page, PDF_NAME(B));
            pdf_dict_del(ctx, page, PDF_NAME(AA));
            cut_annotations(ctx, doc, page);
            pdf_array_push(ctx, kids.get(), page);
        }
        pdf_dict_put(ctx, tree, PDF_NAME(Kids), kids.get());
        pdf_dict_put_int(ctx, tree, PDF_NAME(Count), n);
        for (const char *key : catalog_keys)
            pdf_dict_dels(ctx, root, key);
    });
}

} // namespace engine
