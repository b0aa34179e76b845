#include "engine/read/page_tree.h"

#include <climits>

namespace engine {

namespace {

// Whether the reference `ref` names an object that the file's cross-reference
// table does not hold.
bool names_no_object(fz_context *ctx, pdf_obj *ref)
{
    pdf_document *doc = pdf_get_indirect_document(ctx, ref);
    const int number = pdf_to_num(ctx, ref);
    if (!doc || number <= 0 || number >= pdf_xref_len(ctx, doc))
        return true;
    const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, number);
    return entry->type == 0 || entry->type == 'f';
}

// One walk in progress. Plain C throughout: it runs inside a guarded block.
// `seen` has a byte per object number.
struct Walker
{
    fz_context *ctx;
    PageTreeWalk &walk;
    unsigned char *seen;
    int seen_size;

    // Whether `object` is reached for the first time. A walk that followed
    // every way into a shared subtree could take time exponential in the
    // tree's depth, and one into a cycle would never end.
    bool first_visit(pdf_obj *object)
    {
        const int number = pdf_to_num(ctx, object);
        if (number <= 0 || number >= seen_size)
            return true;
        if (seen[number]) {
            walk.complete = false;
            return false;
        }
        seen[number] = 1;
        return true;
    }

    void add_page(pdf_obj *page)
    {
        if (!walk.pages)
            return;
        if (walk.found >= walk.capacity) {
            walk.complete = false;
            return;
        }
        walk.pages[walk.found++] = page;
    }

    // The pages the subtree at `node` holds.
    int node_pages(pdf_obj *node, int depth)
    {
        if (!first_visit(node))
            return 0;
        if (depth > max_page_tree_depth) {
            walk.complete = false;
            return 0;
        }
        pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        int n = pdf_array_len(ctx, kids);
        int pages = 0;
        for (int i = 0; i < n; ++i) {
            pdf_obj *kid = pdf_array_get(ctx, kids, i);
            // A null kid is no page, and MuPDF's page lookup never ends when
            // the index it looks for lands on one; a reference to an object
            // the file does not have is written as null by a save. (A
            // reference to an object that exists but does not load stays: it
            // is a page that fails to load by itself.)
            if (pdf_is_indirect(ctx, kid) ? names_no_object(ctx, kid) : pdf_is_null(ctx, kid)) {
                if (walk.repair) {
                    pdf_array_delete(ctx, kids, i);
                    walk.changed = true;
                    --i;
                    --n;
                }
                continue;
            }
            pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
            const bool is_node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                                      : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
            int held = 0;
            if (is_node) {
                held = node_pages(kid, depth + 1);
            } else {
                if (!first_visit(kid))
                    continue;
                add_page(kid);
                held = 1;
            }
            if (pages > INT_MAX - held) {
                walk.complete = false;
                break;
            }
            pages += held;
        }
        // Page lookups skip whole subtrees by their /Count: with the right
        // counts they find every page that exists and no page that does not.
        if (walk.repair) {
            pdf_obj *count = pdf_dict_get(ctx, node, PDF_NAME(Count));
            if (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) != pages) {
                pdf_dict_put_int(ctx, node, PDF_NAME(Count), pages);
                walk.changed = true;
            }
        }
        return pages;
    }
};

} // namespace

void walk_page_tree(fz_context *ctx, pdf_document *doc, PageTreeWalk &walk)
{
    walk.count = 0;
    walk.found = 0;
    walk.complete = true;
    walk.changed = false;
    Owned<unsigned char> seen(ctx);
    guarded(ctx, [&] {
        pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (!pdf_is_dict(ctx, root))
            return;
        const int size = pdf_xref_len(ctx, doc);
        seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(size) + 1, 1));
        Walker walker{ctx, walk, seen.get(), size};
        walk.count = walker.node_pages(root, 0);
    });
}

} // namespace engine
