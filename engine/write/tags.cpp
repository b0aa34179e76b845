// Stamps and signatures in the structure tree of a tagged document.

#include "engine/write/tags.h"

#include <climits>

namespace engine {

namespace {

// Number trees are shallow; the bound only stops a cycle of /Kids.
constexpr int max_tree_depth = 32;

// The greatest key of the number tree `node`, or -1. `budget` bounds the
// nodes visited, so that a tree whose kids repeat each other ends. Call
// inside guarded().
int greatest_key(fz_context *ctx, pdf_obj *node, int &budget, int depth = 0)
{
    int greatest = -1;
    if (depth > max_tree_depth || --budget < 0)
        return greatest;
    pdf_obj *nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
    for (int i = 0; i + 1 < pdf_array_len(ctx, nums); i += 2)
        greatest = std::max(greatest, pdf_array_get_int(ctx, nums, i));
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids); ++i)
        greatest = std::max(greatest, greatest_key(ctx, pdf_array_get(ctx, kids, i), budget, depth + 1));
    return greatest;
}

// Puts `value` under `key` into the number tree `node`: into the leaf whose
// range holds the key, else the first whose range ends past it, else the
// last; in key order, and the /Limits on the way widened to the key. Call
// inside guarded().
void put_number(fz_context *ctx, pdf_obj *node, int key, pdf_obj *value, int depth = 0)
{
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    const int n_kids = pdf_array_len(ctx, kids);
    if (n_kids > 0 && depth < max_tree_depth) {
        int pick = n_kids - 1;
        for (int i = 0; i < n_kids; ++i) {
            pdf_obj *limits = pdf_dict_get(ctx, pdf_array_get(ctx, kids, i), PDF_NAME(Limits));
            if (pdf_array_len(ctx, limits) == 2 && key <= pdf_array_get_int(ctx, limits, 1)) {
                pick = i;
                break;
            }
        }
        put_number(ctx, pdf_array_get(ctx, kids, pick), key, value, depth + 1);
    } else {
        pdf_obj *nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
        if (!pdf_is_array(ctx, nums))
            nums = pdf_dict_put_array(ctx, node, PDF_NAME(Nums), 2);
        int at = 0;
        const int len = pdf_array_len(ctx, nums);
        while (at + 1 < len && pdf_array_get_int(ctx, nums, at) < key)
            at += 2;
        if (at + 1 < len && pdf_array_get_int(ctx, nums, at) == key) {
            pdf_array_put(ctx, nums, at + 1, value);
        } else {
            pdf_array_insert_drop(ctx, nums, pdf_new_int(ctx, key), at);
            pdf_array_insert(ctx, nums, value, at + 1);
        }
    }
    pdf_obj *limits = pdf_dict_get(ctx, node, PDF_NAME(Limits));
    if (pdf_array_len(ctx, limits) == 2) {
        if (key < pdf_array_get_int(ctx, limits, 0))
            pdf_array_put_drop(ctx, limits, 0, pdf_new_int(ctx, key));
        if (key > pdf_array_get_int(ctx, limits, 1))
            pdf_array_put_drop(ctx, limits, 1, pdf_new_int(ctx, key));
    }
}

// Appends `kid` to the /K entry of the structure node `node` (absent, one
// kid or an array of them). Call inside guarded().
void add_kid(fz_context *ctx, pdf_document *doc, pdf_obj *node, pdf_obj *kid)
{
    pdf_obj *k = pdf_dict_get(ctx, node, PDF_NAME(K));
    if (pdf_is_array(ctx, k)) {
        pdf_array_push(ctx, k, kid);
        return;
    }
    if (!k) {
        pdf_dict_put(ctx, node, PDF_NAME(K), kid);
        return;
    }
    pdf_obj *array = pdf_new_array(ctx, doc, 2);
    pdf_array_push(ctx, array, k);
    pdf_array_push(ctx, array, kid);
    pdf_dict_put_drop(ctx, node, PDF_NAME(K), array);
}

// The structure node new elements go under: the root's one top element
// when it has exactly one, else the root. Call inside guarded().
pdf_obj *parent_for_new(fz_context *ctx, pdf_obj *root)
{
    pdf_obj *k = pdf_dict_get(ctx, root, PDF_NAME(K));
    if (pdf_is_array(ctx, k) && pdf_array_len(ctx, k) == 1)
        k = pdf_array_get(ctx, k, 0);
    if (pdf_is_dict(ctx, k) && pdf_is_indirect(ctx, k) && !pdf_dict_get(ctx, k, PDF_NAME(MCID))
        && !pdf_dict_gets(ctx, k, "Obj"))
        return k;
    return root;
}

// The array the page's MCIDs index, in the parent tree of the structure
// tree `root`: the page's entry, made (into `made`) with the tree and the
// page's /StructParents where they are missing. Null when the tree leaves
// no key free. Call inside guarded().
pdf_obj *page_marks(fz_context *ctx, pdf_document *doc, pdf_obj *root, pdf_obj *page, Owned<pdf_obj> &made)
{
    pdf_obj *tree = pdf_dict_gets(ctx, root, "ParentTree");
    if (!pdf_is_dict(ctx, tree)) {
        tree = pdf_add_new_dict(ctx, doc, 1);
        pdf_dict_puts_drop(ctx, root, "ParentTree", tree);
    }
    pdf_obj *key_obj = pdf_dict_get(ctx, page, PDF_NAME(StructParents));
    int key = pdf_is_int(ctx, key_obj) ? pdf_to_int(ctx, key_obj) : -1;
    pdf_obj *array = key >= 0 ? pdf_lookup_number(ctx, tree, key) : nullptr;
    if (!pdf_is_array(ctx, array)) {
        if (key < 0) {
            int budget = 1 << 16;
            const int64_t free_key = std::max<int64_t>(pdf_to_int(ctx, pdf_dict_gets(ctx, root, "ParentTreeNextKey")),
                                                       int64_t(greatest_key(ctx, tree, budget)) + 1);
            if (free_key >= INT_MAX)
                return nullptr;
            key = int(free_key);
            pdf_dict_put_int(ctx, page, PDF_NAME(StructParents), key);
        }
        made = pdf_add_new_array(ctx, doc, 1);
        put_number(ctx, tree, key, made.get());
        array = made.get();
    }
    const int64_t next_key = pdf_to_int(ctx, pdf_dict_gets(ctx, root, "ParentTreeNextKey"));
    pdf_dict_puts_drop(ctx, root, "ParentTreeNextKey", pdf_new_int(ctx, std::max(next_key, int64_t(key) + 1)));
    return array;
}

// The structure tree root of a tagged document, or null. Call inside
// guarded().
pdf_obj *structure_root(fz_context *ctx, pdf_document *doc)
{
    pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj *root = pdf_dict_gets(ctx, catalog, "StructTreeRoot");
    if (!pdf_is_dict(ctx, root) || !pdf_to_bool(ctx, pdf_dict_getp(ctx, catalog, "MarkInfo/Marked")))
        return nullptr;
    return root;
}

} // namespace

QByteArray tag_content(PageEdit &edit, const QByteArray &operators, const StructureEntry &entry)
{
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    pdf_obj *page = edit.page->obj;
    const QByteArray actual_text = entry.actual_text.toUtf8();
    const QByteArray alt = entry.alt.toUtf8();

    bool tagged = false;
    int mcid = 0;
    Owned<pdf_obj> element(ctx);
    Owned<pdf_obj> marks(ctx);
    guarded(ctx, [&] {
        pdf_obj *root = structure_root(ctx, doc);
        if (!root)
            return;
        pdf_obj *array = page_marks(ctx, doc, root, page, marks);
        if (!array)
            return;
        mcid = pdf_array_len(ctx, array);

        pdf_obj *parent = parent_for_new(ctx, root);
        element = pdf_add_new_dict(ctx, doc, 6);
        pdf_obj *e = element.get();
        pdf_dict_put_name(ctx, e, PDF_NAME(Type), "StructElem");
        pdf_dict_put_name(ctx, e, PDF_NAME(S), entry.type);
        pdf_dict_put(ctx, e, PDF_NAME(P), parent);
        if (pdf_is_indirect(ctx, page))
            pdf_dict_puts(ctx, e, "Pg", page);
        pdf_dict_put_int(ctx, e, PDF_NAME(K), mcid);
        if (!actual_text.isEmpty())
            pdf_dict_put_text_string(ctx, e, PDF_NAME(ActualText), actual_text.constData());
        if (!alt.isEmpty())
            pdf_dict_put_text_string(ctx, e, PDF_NAME(Alt), alt.constData());
        if (!fz_is_empty_rect(entry.box)) {
            pdf_obj *attributes = pdf_dict_put_dict(ctx, e, PDF_NAME(A), 2);
            pdf_dict_put_name(ctx, attributes, PDF_NAME(O), "Layout");
            pdf_dict_put_rect(ctx, attributes, PDF_NAME(BBox), entry.box);
        }
        add_kid(ctx, doc, parent, e);
        pdf_array_push(ctx, array, e);
        tagged = true;
    });
    if (!tagged)
        return operators;
    return '/' + QByteArray(entry.type) + " <</MCID " + QByteArray::number(mcid) + ">> BDC\n" + operators + "EMC\n";
}

QByteArray retag_flattened(PageEdit &edit, pdf_obj *annotation, const QByteArray &operators)
{
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    pdf_obj *page = edit.page->obj;
    QByteArray type;
    int mcid = 0;
    Owned<pdf_obj> marks(ctx);
    Owned<pdf_obj> reference(ctx);
    guarded(ctx, [&] {
        pdf_obj *root = structure_root(ctx, doc);
        pdf_obj *key = pdf_dict_get(ctx, annotation, PDF_NAME(StructParent));
        if (!root || !pdf_is_int(ctx, key))
            return;
        pdf_obj *element = pdf_lookup_number(ctx, pdf_dict_gets(ctx, root, "ParentTree"), pdf_to_int(ctx, key));
        if (!pdf_is_dict(ctx, element) || !pdf_is_name(ctx, pdf_dict_get(ctx, element, PDF_NAME(S))))
            return;
        // The element's reference to the annotation: its /K, or one of them.
        auto refers = [&](pdf_obj *kid) {
            return pdf_is_dict(ctx, kid) && pdf_dict_gets(ctx, kid, "Obj")
                   && pdf_to_num(ctx, pdf_dict_gets(ctx, kid, "Obj")) == pdf_to_num(ctx, annotation);
        };
        pdf_obj *k = pdf_dict_get(ctx, element, PDF_NAME(K));
        int at = -1;
        if (pdf_is_array(ctx, k)) {
            for (int i = 0; i < pdf_array_len(ctx, k) && at < 0; ++i)
                if (refers(pdf_array_get(ctx, k, i)))
                    at = i;
        } else if (refers(k)) {
            at = 0;
        }
        if (at < 0 || !pdf_is_indirect(ctx, annotation))
            return;
        pdf_obj *array = page_marks(ctx, doc, root, page, marks);
        if (!array)
            return;
        mcid = pdf_array_len(ctx, array);
        pdf_array_push(ctx, array, element);
        reference = pdf_new_dict(ctx, doc, 3);
        pdf_dict_put_name(ctx, reference.get(), PDF_NAME(Type), "MCR");
        if (pdf_is_indirect(ctx, page))
            pdf_dict_puts(ctx, reference.get(), "Pg", page);
        pdf_dict_put_int(ctx, reference.get(), PDF_NAME(MCID), mcid);
        if (pdf_is_array(ctx, k))
            pdf_array_put(ctx, k, at, reference.get());
        else
            pdf_dict_put(ctx, element, PDF_NAME(K), reference.get());
        type = pdf_to_name(ctx, pdf_dict_get(ctx, element, PDF_NAME(S)));
    });
    if (type.isEmpty())
        return operators;
    return '/' + type + " <</MCID " + QByteArray::number(mcid) + ">> BDC\n" + operators + "EMC\n";
}

} // namespace engine
