// Annotations under a stamp drawn into the page's content.

#include "engine/write/flatten.h"

#include "engine/write/content_ops.h"
#include "engine/write/flatten_choice.h"
#include "engine/write/tags.h"

namespace engine {

namespace {

// Whether `a` and `b` are the same object: the same number when both are
// references, else the same resolved object.
bool same_object(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
    if (pdf_is_indirect(ctx, a) && pdf_is_indirect(ctx, b))
        return pdf_to_num(ctx, a) == pdf_to_num(ctx, b);
    return pdf_resolve_indirect(ctx, a) == pdf_resolve_indirect(ctx, b);
}

// Removes every entry of `array` that is `item`. Call inside guarded().
void remove_from(fz_context *ctx, pdf_obj *array, pdf_obj *item)
{
    if (!pdf_is_array(ctx, array) || !item)
        return;
    for (int i = pdf_array_len(ctx, array) - 1; i >= 0; --i)
        if (same_object(ctx, pdf_array_get(ctx, array, i), item))
            pdf_array_delete(ctx, array, i);
}

// Takes the widget `widget` out of the form's field tree, and each parent
// field that is left without kids with it. Call inside guarded().
void remove_field(fz_context *ctx, pdf_document *doc, pdf_obj *widget)
{
    pdf_obj *form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
    pdf_obj *node = widget;
    // Field trees are shallow; the bound only stops a cycle of /Parent.
    for (int depth = 0; node && depth < 64; ++depth) {
        pdf_obj *parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        pdf_obj *siblings = parent ? pdf_dict_get(ctx, parent, PDF_NAME(Kids)) : pdf_dict_get(ctx, form, PDF_NAME(Fields));
        remove_from(ctx, siblings, node);
        remove_from(ctx, pdf_dict_gets(ctx, form, "CO"), node);
        if (!parent || pdf_array_len(ctx, siblings) > 0)
            break;
        node = parent;
    }
}

// An annotation MuPDF may draw: shown by its flags, with a normal
// appearance in the document or none there (MuPDF then makes one when the
// page loads, held apart from the document).
struct Drawn
{
    pdf_annot *annot = nullptr; // borrowed from the page
    pdf_obj *obj = nullptr;
    pdf_obj *appearance = nullptr; // null: none in the document
    fz_rect rect = fz_empty_rect;
    bool widget = false;
};

// Call inside guarded().
void collect(fz_context *ctx, pdf_annot *annot, bool widget, std::vector<Drawn> &out)
{
    const int flags = pdf_annot_flags(ctx, annot);
    if (flags & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW))
        return;
    pdf_obj *appearance = pdf_annot_ap(ctx, annot);
    pdf_obj *obj = pdf_annot_obj(ctx, annot);
    out.push_back(Drawn{annot, obj, pdf_is_stream(ctx, appearance) ? appearance : nullptr,
                        pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect)), widget});
}

// The normal appearance of `annot` in the document; where it has none
// there (MuPDF made its own, held apart from the document), what MuPDF
// draws for it, written into the document as its normal appearance. Null
// when the annotation draws nothing.
pdf_obj *write_appearance(fz_context *ctx, pdf_page *page, pdf_annot *annot)
{
    Owned<fz_display_list> list(ctx);
    Owned<fz_device> device(ctx);
    pdf_obj *appearance = nullptr;
    guarded(ctx, [&] {
        appearance = pdf_annot_ap(ctx, annot);
        if (pdf_is_stream(ctx, appearance))
            return;
        appearance = nullptr;
        list = fz_new_display_list(ctx, pdf_bound_annot(ctx, annot));
        device = fz_new_list_device(ctx, list.get());
        pdf_run_annot(ctx, annot, device.get(), fz_identity, nullptr);
        fz_close_device(ctx, device.get());
        if (fz_is_empty_rect(fz_bound_display_list(ctx, list.get())))
            return;
        // The list is in page space; the appearance in PDF user space.
        fz_matrix page_ctm;
        pdf_page_transform(ctx, page, nullptr, &page_ctm);
        pdf_set_annot_appearance_from_display_list(ctx, annot, "N", nullptr, fz_invert_matrix(page_ctm), list.get());
        appearance = pdf_annot_ap(ctx, annot);
        if (!pdf_is_stream(ctx, appearance))
            appearance = nullptr;
    });
    return appearance;
}

} // namespace

bool rects_overlap(const QRectF &a, const QRectF &b)
{
    const QRectF p = a.normalized();
    const QRectF q = b.normalized();
    return std::max(p.left(), q.left()) < std::min(p.right(), q.right())
           && std::max(p.top(), q.top()) < std::min(p.bottom(), q.bottom());
}

QList<bool> annotations_to_flatten(const QList<QRectF> &rects, const QRectF &area)
{
    const qsizetype n = rects.size();
    QList<bool> chosen(n);
    for (qsizetype i = 0; i < n; ++i)
        chosen[i] = rects_overlap(rects[i], area);
    // From the last down: what lies under a chosen one is chosen, and is
    // itself looked at later in this loop, so the choice is closed.
    for (qsizetype i = n; i-- > 0;) {
        if (!chosen[qsizetype(i)])
            continue;
        for (qsizetype j = 0; j < i; ++j)
            if (!chosen[j] && rects_overlap(rects[j], rects[i]))
                chosen[j] = true;
    }
    return chosen;
}

QByteArray flatten_annotations_under(PageEdit &edit, const fz_rect &area)
{
    fz_context *ctx = edit.ctx;
    pdf_page *page = edit.page.get();

    // MuPDF draws the annotations in /Annots order, then the widgets in
    // theirs; this is the order of the view.
    std::vector<Drawn> drawn;
    guarded(ctx, [&] {
        for (pdf_annot *annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
            collect(ctx, annot, false, drawn);
        for (pdf_annot *widget = pdf_first_widget(ctx, page); widget; widget = pdf_next_widget(ctx, widget))
            collect(ctx, widget, true, drawn);
    });
    auto qt_rect = [](const fz_rect &r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)); };
    QList<QRectF> rects;
    rects.reserve(qsizetype(drawn.size()));
    for (const Drawn &d : drawn)
        rects.push_back(qt_rect(d.rect));
    QList<bool> chosen = annotations_to_flatten(rects, qt_rect(area));

    QByteArray ops;
    bool updated = false;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (!chosen[qsizetype(i)])
            continue;
        Drawn &d = drawn[i];
        if (!d.appearance) {
            // An annotation MuPDF cannot draw stays as it is; the stamp is
            // still saved.
            try {
                if (!updated) {
                    // Makes MuPDF's own appearances current for this page
                    // as they are now (the page has changed since it was
                    // loaded), as the view draws them.
                    guarded(ctx, [&] { pdf_update_page(ctx, page); });
                    updated = true;
                }
                d.appearance = write_appearance(ctx, page, d.annot);
            } catch (const Error &) {
            }
        }
        if (!d.appearance) {
            chosen[qsizetype(i)] = false;
            continue;
        }
        fz_matrix placement = fz_identity;
        pdf_obj *group = nullptr;
        guarded(ctx, [&] {
            // Drawn with Do, the appearance must say it is a form.
            if (!pdf_dict_get(ctx, d.appearance, PDF_NAME(Subtype)))
                pdf_dict_put(ctx, d.appearance, PDF_NAME(Subtype), PDF_NAME(Form));
            placement = pdf_annot_transform(ctx, d.annot);
            group = pdf_dict_get(ctx, d.obj, PDF_NAME(OC));
        });
        const QByteArray form = edit.add_resource(PDF_NAME(XObject), d.appearance, "FlatAP");
        QByteArray draw = "q\n" + pdf_matrix(placement) + " cm\n/" + form + " Do\nQ\n";
        // An annotation in an optional content group shows only with it.
        if (group && pdf_is_indirect(ctx, group))
            draw = "/OC /" + edit.add_resource(PDF_NAME(Properties), group, "FlatOC") + " BDC\n" + draw + "EMC\n";
        // In a tagged document, the drawing takes the annotation's place in
        // the structure tree.
        ops += retag_flattened(edit, d.obj, draw);
    }

    guarded(ctx, [&] {
        pdf_obj *annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
        for (size_t i = 0; i < drawn.size(); ++i) {
            if (!chosen[i])
                continue;
            const Drawn &d = drawn[i];
            remove_from(ctx, annots, pdf_dict_get(ctx, d.obj, PDF_NAME(Popup)));
            if (d.widget)
                remove_field(ctx, edit.doc, d.obj);
            // Every entry that is this annotation leaves /Annots, also one
            // that is another reference to it; the annotation itself (which
            // holds its object until now) then leaves MuPDF's page.
            remove_from(ctx, annots, d.obj);
            pdf_delete_annot(ctx, page, d.annot);
        }
    });
    return ops;
}

} // namespace engine
