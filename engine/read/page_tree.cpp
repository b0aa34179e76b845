#include "engine/read/page_tree.h"

#include "engine/read/tree_scan.h"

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

// Bits of `Walker::stored`, a byte per object number: what the walk read of
// a stored object from its stream's bytes (a StoredKind), and, for an object
// stream, that the walk has read it.
constexpr unsigned char stored_kind_bits = 3;
constexpr unsigned char stream_read = 4;

// An object stream that inflates to more is left to MuPDF, which parses it
// as it inflates instead of holding it whole (a stream built to inflate to
// gigabytes would otherwise take that much memory here).
constexpr size_t max_object_stream_bytes = size_t(16) << 20;

// One walk in progress. Plain C throughout: it runs inside a guarded block.
// `seen` and `stored` have a byte per object number.
struct Walker
{
    fz_context *ctx;
    pdf_document *doc;
    PageTreeWalk &walk;
    unsigned char *seen;
    unsigned char *stored;
    int seen_size;
    // Room for the header of the object stream being read, the stream, and
    // its bytes.
    Owned<unsigned char> &header;
    size_t header_capacity;
    Owned<fz_buffer> &stream_bytes;
    Owned<fz_stream> &stream;
    // Whether MuPDF had rebuilt the document's cross-reference table when the
    // walk began. A rebuild during the walk (a kid that failed to load) may
    // place stored objects anew: what was read of them before is void.
    bool repaired_before;

    // Reads the objects of object stream `number` from its bytes, once, and
    // notes in `stored` which of them are pages for certain. Anything in the
    // way (a stream that does not load or inflate, a damaged one) leaves them
    // unnoted, to be loaded. Nothing is added to the document: MuPDF's own
    // load of any of them reads the same stream (and parses all of it).
    void read_object_stream(int number)
    {
        if (number <= 0 || number >= seen_size || (stored[number] & stream_read))
            return;
        stored[number] |= stream_read;
        pdf_obj *dict = nullptr;
        fz_var(dict);
        fz_try(ctx)
        {
            dict = pdf_load_object(ctx, doc, number);
            const int64_t count = pdf_dict_get_int(ctx, dict, PDF_NAME(N));
            const int64_t first = pdf_dict_get_int(ctx, dict, PDF_NAME(First));
            stream = pdf_open_stream_number(ctx, doc, number);
            // One buffer serves every stream of the walk.
            if (stream_bytes)
                fz_clear_buffer(ctx, stream_bytes.get());
            else
                stream_bytes = fz_new_buffer(ctx, 64 << 10);
            fz_buffer *bytes = stream_bytes.get();
            bool whole = true;
            for (;;) {
                if (bytes->len == bytes->cap) {
                    if (bytes->cap >= max_object_stream_bytes) {
                        whole = false;
                        break;
                    }
                    fz_grow_buffer(ctx, bytes);
                }
                const size_t got = fz_read(ctx, stream.get(), bytes->data + bytes->len, bytes->cap - bytes->len);
                if (got == 0)
                    break;
                bytes->len += got;
            }
            stream = nullptr;
            const unsigned char *data = bytes->data;
            const size_t size = bytes->len;
            if (whole && count >= 0 && uint64_t(count) <= size) {
                const size_t needed = size_t(count) * sizeof(StoredObject);
                if (needed > header_capacity) {
                    header = nullptr;
                    header_capacity = 0;
                    header = static_cast<unsigned char *>(fz_malloc(ctx, needed));
                    header_capacity = needed;
                }
                StoredObject *objects = reinterpret_cast<StoredObject *>(header.get());
                if (scan_object_stream(data, size, count, first, seen_size, objects)) {
                    for (int64_t i = 0; i < count; ++i) {
                        const int stored_number = objects[i].number;
                        const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, stored_number);
                        // An object the header lists twice is the first one,
                        // and one the cross-reference table places in another
                        // stream is not this one.
                        if (entry->type == 'o' && entry->ofs == number && !(stored[stored_number] & stored_kind_bits))
                            stored[stored_number] |= static_cast<unsigned char>(objects[i].kind);
                    }
                }
            }
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, dict);
            stream = nullptr;
        }
        fz_catch(ctx)
        {
            // Left to MuPDF's load, which meets the same fault.
        }
    }

    // Whether `kid`, a reference to an object the file holds, is a page by
    // the bytes of the object stream it is stored in. False for an object
    // that is loaded already, or stored otherwise.
    bool stored_page(pdf_obj *kid)
    {
        const int number = pdf_to_num(ctx, kid);
        const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, number);
        if (entry->type != 'o' || entry->obj || entry->ofs <= 0 || entry->ofs >= seen_size)
            return false;
        read_object_stream(int(entry->ofs));
        if (!repaired_before && pdf_was_repaired(ctx, doc))
            return false;
        return (stored[number] & stored_kind_bits) == static_cast<unsigned char>(StoredKind::page);
    }

    // Whether `kid` is a node of the tree, by its bytes where they tell for
    // certain that it is a page, and else by the object MuPDF loads.
    bool is_node(pdf_obj *kid)
    {
        if (pdf_is_indirect(ctx, kid) && stored_page(kid))
            return false;
        pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const KidType kid_type = !type                                   ? KidType::absent
                                 : pdf_name_eq(ctx, type, PDF_NAME(Pages)) ? KidType::pages
                                                                           : KidType::other;
        return is_tree_node(kid_type, pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != nullptr,
                            pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)) != nullptr);
    }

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
            int held = 0;
            if (is_node(kid)) {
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
    Owned<unsigned char> stored(ctx);
    Owned<unsigned char> header(ctx);
    Owned<fz_buffer> stream_bytes(ctx);
    Owned<fz_stream> stream(ctx);
    guarded(ctx, [&] {
        pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (!pdf_is_dict(ctx, root))
            return;
        const int size = pdf_xref_len(ctx, doc);
        seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(size) + 1, 1));
        stored = static_cast<unsigned char *>(fz_calloc(ctx, size_t(size) + 1, 1));
        Walker walker{ctx,         doc,          walk,   seen.get(), stored.get(), size, header, 0,
                      stream_bytes, stream, pdf_was_repaired(ctx, doc) != 0};
        walk.count = walker.node_pages(root, 0);
    });
}

void repair_page_tree_after_rebuild(fz_context *ctx, pdf_document *doc, bool &walked_rebuilt)
{
    if (walked_rebuilt || !pdf_was_repaired(ctx, doc))
        return;
    PageTreeWalk repair;
    repair.repair = true;
    walk_page_tree(ctx, doc, repair);
    walked_rebuilt = true;
}

} // namespace engine
