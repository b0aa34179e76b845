// Merging duplicate objects by hashing instead of comparing every pair.
//
// The work runs in one guarded block as plain C over arrays allocated through
// MuPDF (so a failed allocation unwinds like any other MuPDF error) and freed
// in the block's cleanup. Each object that marking reaches becomes a node;
// the table of object numbers holds only an index into the nodes, so that a
// sparse cross-reference table (one object numbered in the millions) costs
// four bytes an entry.
//
// 1. Load every object once, so that a repair of a damaged file happens now
//    and not while borrowed object pointers are held.
// 2. Mark what the trailer reaches, as MuPDF's writer does: bake indirect
//    stream lengths, turn references to missing objects into null, and note
//    for every reference which object holds it (its parents).
// 3. First pass, in object-number order: hash each reached object (its tree,
//    and for a stream its raw bytes), look for an equal object in the hash
//    table, merge into it or enter the table. This is the pairing MuPDF's own
//    pass finds (the lowest-numbered of each set of equal objects is kept).
// 4. Worklist: every parent of a merged object has its references rewritten
//    to the kept object and is hashed and looked up again, which may merge it
//    in turn and queue its own parents. It ends when the queue is empty.
// 5. Rewrite the trailer's references.

#include "engine/write/dedup.h"

#include "engine/mupdf/guard.h"

#include <cstdint>
#include <cstring>

namespace engine {

namespace {

// What is known of an object number before it becomes a node.
constexpr int not_reached = -1;
constexpr int missing = -2; // reached, but nothing there: references become null

enum : unsigned char {
    flag_stream = 1,
    flag_page = 2,       // never merged
    flag_in_table = 4,
    flag_queued = 8,
    flag_hashed = 16,    // data_hash holds the raw stream's hash
    flag_unreadable = 32, // a stream whose bytes cannot be read: never merged
    flag_merged = 64,
};

constexpr int slot_never_used = -2;
constexpr int slot_empty = -1;
constexpr int hash_depth_limit = 48;

// An object reached from the trailer.
struct Node
{
    pdf_obj *obj;       // borrowed from the xref
    uint64_t key;       // what it is entered in the table under
    uint64_t data_hash; // raw stream bytes
    int num;            // its object number
    int rep;            // the node it was merged into; itself until then
    int bucket_next;    // next node in the same table slot
    int parent_head;    // edges from the nodes that reference it
    int parent_tail;
    unsigned char flags;
};

// Plain data, made before the guarded block and used inside it; its arrays
// are freed when it goes.
struct State
{
    ~State();

    fz_context *ctx;
    pdf_document *doc;
    int n; // object numbers 1 .. n-1

    int *index; // per object number: its node, not_reached or missing
    Node *nodes;
    int node_count;
    int node_cap;

    // Parents: for each node a linked list of the nodes referencing it.
    int *edge_parent;
    int *edge_next;
    int edge_count;
    int edge_cap;

    // Hash table: open addressing, each slot heads a chain of nodes.
    uint64_t *slot_key;
    int *slot_head;
    int slot_cap;
    int slot_used;
    int table_count;

    int *queue;
    int queue_begin;
    int queue_end;
    int queue_cap;

    // Containers still to scan while marking or rewriting, with the node
    // that holds them (-1: the trailer).
    pdf_obj **stack_obj;
    int *stack_owner;
    int stack_len;
    int stack_cap;

    int merged;
};

// --- Hashing ------------------------------------------------------------------

inline uint64_t mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

uint64_t hash_bytes(uint64_t h, const unsigned char *data, size_t len)
{
    // Two independent lanes of 8-byte words, then the tail.
    uint64_t a = h ^ 0x243F6A8885A308D3ull;
    uint64_t b = h ^ 0x13198A2E03707344ull;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        uint64_t x, y;
        std::memcpy(&x, data + i, 8);
        std::memcpy(&y, data + i + 8, 8);
        a = (a ^ x) * 0x9FB21C651E98DF25ull;
        a ^= a >> 29;
        b = (b ^ y) * 0xC2B2AE3D27D4EB4Full;
        b ^= b >> 31;
    }
    uint64_t tail = 0;
    if (len > i)
        std::memcpy(&tail, data + i, len - i > 8 ? 8 : len - i);
    a = mix(a, tail);
    if (len - i > 8) {
        uint64_t tail2 = 0;
        std::memcpy(&tail2, data + i + 8, len - i - 8);
        b = mix(b, tail2);
    }
    return mix(mix(a, b), uint64_t(len));
}

uint64_t hash_text(uint64_t h, const char *text)
{
    return hash_bytes(h, reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}

// A hash that agrees with pdf_objcmp: objects it finds equal hash equal
// (names by their text, whether built in or not; -0 as 0; dictionaries
// whatever the order of their entries). Below the depth limit nothing more is
// hashed, which keeps that agreement.
uint64_t hash_obj(fz_context *ctx, pdf_obj *o, uint64_t h, int depth)
{
    if (depth > hash_depth_limit)
        return h;
    // pdf_is_dict and friends resolve references: test for one first.
    if (pdf_is_indirect(ctx, o))
        return mix(mix(h, 'R'), (uint64_t(uint32_t(pdf_to_num(ctx, o))) << 16) ^ uint64_t(pdf_to_gen(ctx, o)));
    if (!o || pdf_is_null(ctx, o))
        return mix(h, 'N');
    if (pdf_is_bool(ctx, o))
        return mix(h, pdf_to_bool(ctx, o) ? 'T' : 'F');
    if (pdf_is_int(ctx, o))
        return mix(mix(h, 'I'), uint64_t(pdf_to_int64(ctx, o)));
    if (pdf_is_real(ctx, o)) {
        float f = pdf_to_real(ctx, o);
        if (f == 0)
            f = 0;
        else if (f != f)
            f = 0; // NaN compares equal to anything; it cannot come from a parsed file
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return mix(mix(h, 'D'), bits);
    }
    if (pdf_is_name(ctx, o))
        return hash_text(mix(h, '/'), pdf_to_name(ctx, o));
    if (pdf_is_string(ctx, o))
        return hash_bytes(mix(h, 'S'), reinterpret_cast<const unsigned char *>(pdf_to_str_buf(ctx, o)),
                          pdf_to_str_len(ctx, o));
    if (pdf_is_array(ctx, o)) {
        const int len = pdf_array_len(ctx, o);
        h = mix(mix(h, '['), uint64_t(len));
        for (int i = 0; i < len; ++i)
            h = hash_obj(ctx, pdf_array_get(ctx, o, i), h, depth + 1);
        return h;
    }
    if (pdf_is_dict(ctx, o)) {
        // pdf_objcmp matches entries in any order: so does the sum.
        const int len = pdf_dict_len(ctx, o);
        uint64_t entries = 0;
        for (int i = 0; i < len; ++i) {
            const uint64_t k = hash_obj(ctx, pdf_dict_get_key(ctx, o, i), 0x6B6579, depth + 1);
            entries += hash_obj(ctx, pdf_dict_get_val(ctx, o, i), k, depth + 1);
        }
        return mix(mix(mix(h, '<'), uint64_t(len)), entries);
    }
    return mix(h, '?');
}

// --- Growable arrays ------------------------------------------------------------

void push_container(State *s, pdf_obj *o, int owner)
{
    if (s->stack_len == s->stack_cap) {
        const int cap = s->stack_cap ? s->stack_cap * 2 : 256;
        s->stack_obj = fz_realloc_array(s->ctx, s->stack_obj, cap, pdf_obj *);
        s->stack_owner = fz_realloc_array(s->ctx, s->stack_owner, cap, int);
        s->stack_cap = cap;
    }
    s->stack_obj[s->stack_len] = o;
    s->stack_owner[s->stack_len] = owner;
    ++s->stack_len;
}

int new_node(State *s, int num, pdf_obj *o)
{
    if (s->node_count == s->node_cap) {
        const int cap = s->node_cap ? s->node_cap * 2 : 1024;
        s->nodes = fz_realloc_array(s->ctx, s->nodes, cap, Node);
        s->node_cap = cap;
    }
    const int id = s->node_count++;
    Node &node = s->nodes[id];
    node.obj = o;
    node.key = 0;
    node.data_hash = 0;
    node.num = num;
    node.rep = id;
    node.bucket_next = -1;
    node.parent_head = -1;
    node.parent_tail = -1;
    node.flags = 0;
    s->index[num] = id;
    return id;
}

void add_parent(State *s, int child, int parent)
{
    if (s->edge_count == s->edge_cap) {
        const int cap = s->edge_cap ? s->edge_cap * 2 : 1024;
        s->edge_parent = fz_realloc_array(s->ctx, s->edge_parent, cap, int);
        s->edge_next = fz_realloc_array(s->ctx, s->edge_next, cap, int);
        s->edge_cap = cap;
    }
    const int e = s->edge_count++;
    s->edge_parent[e] = parent;
    s->edge_next[e] = -1;
    Node &node = s->nodes[child];
    if (node.parent_tail < 0)
        node.parent_head = e;
    else
        s->edge_next[node.parent_tail] = e;
    node.parent_tail = e;
}

void enqueue(State *s, int id)
{
    if (s->nodes[id].flags & flag_queued)
        return;
    if (s->queue_end == s->queue_cap) {
        if (s->queue_begin > 0) {
            std::memmove(s->queue, s->queue + s->queue_begin,
                         size_t(s->queue_end - s->queue_begin) * sizeof(int));
            s->queue_end -= s->queue_begin;
            s->queue_begin = 0;
        } else {
            const int cap = s->queue_cap ? s->queue_cap * 2 : 1024;
            s->queue = fz_realloc_array(s->ctx, s->queue, cap, int);
            s->queue_cap = cap;
        }
    }
    s->queue[s->queue_end++] = id;
    s->nodes[id].flags |= flag_queued;
}

int find_rep(State *s, int id)
{
    int root = id;
    while (s->nodes[root].rep != root)
        root = s->nodes[root].rep;
    while (s->nodes[id].rep != root) {
        const int next = s->nodes[id].rep;
        s->nodes[id].rep = root;
        id = next;
    }
    return root;
}

// --- Loading and marking --------------------------------------------------------

void preload_objects(State *s)
{
    fz_context *ctx = s->ctx;
    int num = 1;
    fz_var(num);
    for (; num < pdf_xref_len(ctx, s->doc); ++num) {
        fz_try(ctx) pdf_cache_object(ctx, s->doc, num);
        fz_catch(ctx)
        {
            // A broken object is left to the writer, as MuPDF's own save does.
            fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
        }
    }
}

// First arrival at object `num`: is it there, what is it, what does it hold.
// An object that is only a reference to another leads on to that one (in a
// loop, not by recursion: such chains can be long in a hostile file).
void visit(State *s, int num)
{
    fz_context *ctx = s->ctx;
    int parent = -1; // the node whose value is a reference to `num`
    fz_var(num);
    fz_var(parent);
    for (;;) {
        pdf_obj *o = nullptr;
        int stream = 0;
        fz_var(o);
        fz_var(stream);
        fz_try(ctx)
        {
            o = pdf_cache_object(ctx, s->doc, num)->obj;
            stream = o ? pdf_obj_num_is_stream(ctx, s->doc, num) : 0;
        }
        fz_catch(ctx)
        {
            fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
            o = nullptr;
        }
        if (!o || pdf_is_null(ctx, o)) {
            s->index[num] = missing;
            return;
        }
        const int id = new_node(s, num, o);
        if (parent >= 0)
            add_parent(s, id, parent);
        if (pdf_is_indirect(ctx, o)) {
            const int target = pdf_to_num(ctx, o);
            if (target <= 0 || target >= s->n)
                return;
            if (s->index[target] == not_reached) {
                parent = id;
                num = target;
                continue;
            }
            if (s->index[target] >= 0)
                add_parent(s, s->index[target], id);
            return;
        }
        if (stream) {
            s->nodes[id].flags |= flag_stream;
            // The writer bakes indirect lengths in too; doing it first lets
            // two copies of a stream with separate length objects compare
            // equal.
            pdf_obj *length = pdf_dict_get(ctx, o, PDF_NAME(Length));
            if (pdf_is_indirect(ctx, length)) {
                fz_try(ctx)
                {
                    pdf_obj *value = pdf_resolve_indirect(ctx, length);
                    pdf_dict_put(ctx, o, PDF_NAME(Length), value ? value : PDF_NULL);
                }
                fz_catch(ctx) fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
            }
        }
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Type)), PDF_NAME(Page)))
            s->nodes[id].flags |= flag_page;
        if (pdf_is_dict(ctx, o) || pdf_is_array(ctx, o))
            push_container(s, o, id);
        return;
    }
}

// Handles one value inside a container held by node `owner` (-1: the
// trailer). Returns false when it is a reference to nothing, which becomes
// null.
bool mark_value(State *s, pdf_obj *v, int owner)
{
    fz_context *ctx = s->ctx;
    if (pdf_is_indirect(ctx, v)) {
        const int num = pdf_to_num(ctx, v);
        if (num <= 0 || num >= s->n)
            return false;
        if (s->index[num] == not_reached)
            visit(s, num);
        const int id = s->index[num];
        if (id < 0)
            return false;
        if (owner >= 0)
            add_parent(s, id, owner);
        return true;
    }
    if (pdf_is_dict(ctx, v) || pdf_is_array(ctx, v))
        push_container(s, v, owner);
    return true;
}

void mark_from_trailer(State *s)
{
    fz_context *ctx = s->ctx;
    push_container(s, pdf_trailer(ctx, s->doc), -1);
    while (s->stack_len > 0) {
        --s->stack_len;
        pdf_obj *c = s->stack_obj[s->stack_len];
        const int owner = s->stack_owner[s->stack_len];
        if (pdf_is_dict(ctx, c)) {
            const int len = pdf_dict_len(ctx, c);
            for (int i = 0; i < len; ++i)
                if (!mark_value(s, pdf_dict_get_val(ctx, c, i), owner))
                    pdf_dict_put_val_null(ctx, c, i);
        } else {
            const int len = pdf_array_len(ctx, c);
            for (int i = 0; i < len; ++i)
                if (!mark_value(s, pdf_array_get(ctx, c, i), owner))
                    pdf_array_put(ctx, c, i, PDF_NULL);
        }
    }
}

// --- Streams --------------------------------------------------------------------

// The raw bytes' hash, computed once. False when the bytes cannot be read.
bool stream_hash(State *s, int id, uint64_t *out)
{
    fz_context *ctx = s->ctx;
    if (s->nodes[id].flags & flag_unreadable)
        return false;
    if (!(s->nodes[id].flags & flag_hashed)) {
        fz_buffer *buf = nullptr;
        fz_var(buf);
        fz_try(ctx)
        {
            buf = pdf_load_raw_stream_number(ctx, s->doc, s->nodes[id].num);
            unsigned char *data = nullptr;
            const size_t len = fz_buffer_storage(ctx, buf, &data);
            s->nodes[id].data_hash = hash_bytes(0x53545245414Dull, data, len);
            s->nodes[id].flags |= flag_hashed;
        }
        fz_always(ctx) fz_drop_buffer(ctx, buf);
        fz_catch(ctx)
        {
            fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
            s->nodes[id].flags |= flag_unreadable;
            return false;
        }
    }
    *out = s->nodes[id].data_hash;
    return true;
}

// --- The table --------------------------------------------------------------------

int slot_for(const State *s, uint64_t k)
{
    const int mask = s->slot_cap - 1;
    int i = int((k ^ (k >> 29)) & uint64_t(mask));
    while (s->slot_head[i] != slot_never_used && s->slot_key[i] != k)
        i = (i + 1) & mask;
    return i;
}

void link_into_slot(State *s, int id)
{
    const int i = slot_for(s, s->nodes[id].key);
    if (s->slot_head[i] == slot_never_used) {
        s->slot_key[i] = s->nodes[id].key;
        s->slot_head[i] = slot_empty;
        ++s->slot_used;
    }
    s->nodes[id].bucket_next = s->slot_head[i] == slot_empty ? -1 : s->slot_head[i];
    s->slot_head[i] = id;
}

void allocate_table(State *s, int cap)
{
    fz_free(s->ctx, s->slot_key);
    s->slot_key = nullptr;
    fz_free(s->ctx, s->slot_head);
    s->slot_head = nullptr;
    s->slot_key = fz_malloc_array(s->ctx, cap, uint64_t);
    s->slot_head = fz_malloc_array(s->ctx, cap, int);
    for (int i = 0; i < cap; ++i)
        s->slot_head[i] = slot_never_used;
    s->slot_cap = cap;
    s->slot_used = 0;
}

// Slots stay claimed by their key when their chain empties: a table that
// fills up is rebuilt from the nodes in it, four times their number in size.
void rebuild_table(State *s)
{
    int cap = 1024;
    while (cap < 4 * s->table_count)
        cap *= 2;
    allocate_table(s, cap);
    for (int id = 0; id < s->node_count; ++id)
        if (s->nodes[id].flags & flag_in_table)
            link_into_slot(s, id);
}

void table_insert(State *s, int id, uint64_t k)
{
    s->nodes[id].key = k;
    s->nodes[id].flags |= flag_in_table;
    ++s->table_count;
    link_into_slot(s, id);
    if (s->slot_used * 10 > s->slot_cap * 7)
        rebuild_table(s);
}

void table_remove(State *s, int id)
{
    const int i = slot_for(s, s->nodes[id].key);
    int *link = &s->slot_head[i];
    while (*link != id)
        link = &s->nodes[*link].bucket_next;
    *link = s->nodes[id].bucket_next;
    if (s->slot_head[i] == -1)
        s->slot_head[i] = slot_empty;
    s->nodes[id].flags &= ~flag_in_table;
    --s->table_count;
}

// --- Merging ----------------------------------------------------------------------

bool key_of(State *s, int id, uint64_t *out)
{
    uint64_t k = hash_obj(s->ctx, s->nodes[id].obj, 0x6F626A65637473ull, 0);
    if (s->nodes[id].flags & flag_stream) {
        uint64_t data = 0;
        if (!stream_hash(s, id, &data))
            return false;
        k = mix(k ^ 0x73747265616D0000ull, data);
    }
    *out = k;
    return true;
}

// MuPDF's own test at level 4: pdf_objcmp_deep, which for two streams also
// compares their raw bytes.
bool same_object(State *s, int a, int b)
{
    fz_context *ctx = s->ctx;
    const Node &x = s->nodes[a];
    const Node &y = s->nodes[b];
    if ((x.flags ^ y.flags) & flag_stream)
        return false;
    if ((x.flags & flag_stream) && x.data_hash != y.data_hash)
        return false;
    pdf_obj *oa = x.obj;
    pdf_obj *ob = y.obj;
    int differ = 1;
    fz_var(differ);
    fz_try(ctx) differ = pdf_objcmp_deep(ctx, oa, ob);
    fz_catch(ctx)
    {
        fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
        differ = 1;
    }
    return differ == 0;
}

void merge(State *s, int from, int into)
{
    s->nodes[from].rep = into;
    s->nodes[from].flags |= flag_merged;
    ++s->merged;
    for (int e = s->nodes[from].parent_head; e >= 0; e = s->edge_next[e])
        if (!(s->nodes[s->edge_parent[e]].flags & flag_merged))
            enqueue(s, s->edge_parent[e]);
    // The parents of the merged object now point at the kept one.
    Node &gone = s->nodes[from];
    Node &kept = s->nodes[into];
    if (gone.parent_head >= 0) {
        if (kept.parent_head < 0)
            kept.parent_head = gone.parent_head;
        else
            s->edge_next[kept.parent_tail] = gone.parent_head;
        kept.parent_tail = gone.parent_tail;
        gone.parent_head = -1;
        gone.parent_tail = -1;
    }
}

// Looks node `id` up in the table: merges it with an equal node (the lower
// object number is kept) or enters it.
void place(State *s, int id)
{
    uint64_t k = 0;
    if (!key_of(s, id, &k))
        return;
    int other = s->slot_head[slot_for(s, k)];
    for (; other >= 0; other = s->nodes[other].bucket_next)
        if (other != id && same_object(s, id, other))
            break;
    if (other < 0) {
        table_insert(s, id, k);
    } else if (s->nodes[other].num < s->nodes[id].num) {
        merge(s, id, other);
    } else {
        table_remove(s, other);
        table_insert(s, id, k);
        merge(s, other, id);
    }
}

// Points every reference in the tree of `root` at its kept object.
void rewrite_references(State *s, pdf_obj *root)
{
    fz_context *ctx = s->ctx;
    if (!pdf_is_dict(ctx, root) && !pdf_is_array(ctx, root))
        return;
    s->stack_len = 0;
    push_container(s, root, -1);
    while (s->stack_len > 0) {
        pdf_obj *c = s->stack_obj[--s->stack_len];
        const bool dict = pdf_is_dict(ctx, c);
        const int len = dict ? pdf_dict_len(ctx, c) : pdf_array_len(ctx, c);
        for (int i = 0; i < len; ++i) {
            pdf_obj *v = dict ? pdf_dict_get_val(ctx, c, i) : pdf_array_get(ctx, c, i);
            if (pdf_is_indirect(ctx, v)) {
                const int num = pdf_to_num(ctx, v);
                if (num <= 0 || num >= s->n || s->index[num] < 0)
                    continue;
                const int kept = find_rep(s, s->index[num]);
                if (kept == s->index[num])
                    continue;
                pdf_obj *ref = pdf_new_indirect(ctx, s->doc, s->nodes[kept].num, 0);
                if (dict)
                    pdf_dict_put_drop(ctx, c, pdf_dict_get_key(ctx, c, i), ref);
                else
                    pdf_array_put_drop(ctx, c, i, ref);
            } else if (pdf_is_dict(ctx, v) || pdf_is_array(ctx, v)) {
                push_container(s, v, -1);
            }
        }
    }
}

void run(State *s)
{
    fz_context *ctx = s->ctx;
    preload_objects(s);
    const int n = pdf_xref_len(ctx, s->doc);
    s->n = n;
    s->index = fz_malloc_array(ctx, n, int);
    for (int i = 0; i < n; ++i)
        s->index[i] = not_reached;
    mark_from_trailer(s);

    // Small to start with: it grows as it fills (rebuild_table).
    allocate_table(s, 1024);

    // The first pass, in number order: MuPDF's pairing.
    for (int num = 1; num < n; ++num) {
        const int id = s->index[num];
        if (id >= 0 && !(s->nodes[id].flags & (flag_page | flag_merged)))
            place(s, id);
    }

    // What merging made equal.
    while (s->queue_begin < s->queue_end) {
        const int id = s->queue[s->queue_begin++];
        s->nodes[id].flags &= ~flag_queued;
        if (s->nodes[id].flags & flag_merged)
            continue;
        rewrite_references(s, s->nodes[id].obj);
        if (s->nodes[id].flags & flag_page)
            continue;
        if (s->nodes[id].flags & flag_in_table)
            table_remove(s, id);
        place(s, id);
    }

    if (s->merged > 0)
        rewrite_references(s, pdf_trailer(ctx, s->doc));
}

State::~State()
{
    fz_free(ctx, index);
    fz_free(ctx, nodes);
    fz_free(ctx, edge_parent);
    fz_free(ctx, edge_next);
    fz_free(ctx, slot_key);
    fz_free(ctx, slot_head);
    fz_free(ctx, queue);
    fz_free(ctx, stack_obj);
    fz_free(ctx, stack_owner);
}

} // namespace

void deduplicate_objects(fz_context *ctx, pdf_document *doc)
{
    State state{};
    state.ctx = ctx;
    state.doc = doc;
    guarded(ctx, [&] { run(&state); });
}

} // namespace engine
