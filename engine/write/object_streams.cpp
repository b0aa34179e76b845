// Writing a whole document with object streams and a cross-reference stream.
//
// The work runs in one guarded block as plain C over arrays and buffers
// allocated through MuPDF, held by State and freed when it goes.
//
// 1. Load every object once, so that a repair of a damaged file happens now
//    and not while entries are being read.
// 2. Mark what the trailer's /Root, /Info and /Encrypt reach, through an
//    explicit stack of object numbers (no recursion from one object into
//    another), and decide for each reached object whether it is written on
//    its own or into an object stream.
// 3. Print the object streams, each holding objects_per_stream objects, and
//    compress them on every core. The page tree's nodes and pages come
//    first, in number order, then every other object: a reader that opens
//    the file and walks its pages (as the check of a written file and the
//    opening of a document do) parses only the object streams that hold
//    them, since MuPDF parses the whole of an object stream to load one
//    object from it.
// 4. Write the objects of their own, then the object streams, then the
//    cross-reference stream with a PNG Up predictor over its rows.
//
// Objects keep their numbers; the object streams and the cross-reference
// stream take the numbers after the last. Unreached numbers are free entries,
// which cost a few bits each in the compressed cross-reference stream.

#include "engine/write/object_streams.h"

#include "engine/mupdf/workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace engine {

namespace {

// More objects to a stream compress better; this many keeps a reader that
// wants one object from decoding much it does not need.
constexpr int objects_per_stream = 200;
// Nesting of direct arrays and dictionaries followed while marking.
constexpr int max_direct_depth = 200;

enum : unsigned char { not_written = 0, on_its_own = 1, in_stream = 2, pending = 3 };

struct State
{
    ~State()
    {
        fz_free(ctx, kind);
        fz_free(ctx, stack);
        fz_free(ctx, field2);
        fz_free(ctx, field3);
        fz_free(ctx, rows);
        fz_free(ctx, packed);
        for (int i = 0; i < chunk_count; ++i) {
            fz_drop_buffer(ctx, chunks[i].text);
            fz_free(ctx, chunks[i].packed);
        }
        fz_free(ctx, chunks);
        fz_free(ctx, order);
        fz_drop_buffer(ctx, data);
        fz_drop_buffer(ctx, head);
        fz_drop_buffer(ctx, body);
        fz_drop_output(ctx, body_out);
        pdf_drop_obj(ctx, dict);
    }

    fz_context *ctx;
    pdf_document *doc;
    fz_output *out;
    bool compress;
    int n = 0;          // object numbers 1 .. n-1 are the document's
    int encrypt_num = 0; // an indirect encryption dictionary's number

    unsigned char *kind = nullptr; // per object number
    int *stack = nullptr;
    int stack_len = 0;
    int stack_cap = 0;

    // The cross-reference stream's fields per number: type from kind, the
    // offset or object stream number, the generation or index in the stream.
    int64_t *field2 = nullptr;
    unsigned short *field3 = nullptr;

    unsigned char *rows = nullptr;
    unsigned char *packed = nullptr; // deflated bytes, from fz_new_deflated_data
    fz_buffer *data = nullptr;
    fz_buffer *head = nullptr;
    fz_buffer *body = nullptr;
    fz_output *body_out = nullptr;
    pdf_obj *dict = nullptr;

    // The object streams: their text (offsets, then objects), and the text
    // compressed.
    struct Chunk
    {
        fz_buffer *text;
        unsigned char *packed;
        size_t packed_len;
        int count;
        size_t first;
    };
    Chunk *chunks = nullptr;
    int chunk_count = 0;
    int *order = nullptr; // the objects in_stream, in the order they are stored
    int order_len = 0;
};

void push(State *s, pdf_obj *ref)
{
    const int num = pdf_to_num(s->ctx, ref);
    if (num <= 0 || num >= s->n || s->kind[num] != not_written)
        return;
    if (s->stack_len == s->stack_cap) {
        const int cap = s->stack_cap ? s->stack_cap * 2 : 1024;
        s->stack = static_cast<int *>(fz_realloc(s->ctx, s->stack, sizeof(int) * size_t(cap)));
        s->stack_cap = cap;
    }
    s->kind[num] = pending;
    s->stack[s->stack_len++] = num;
}

void mark_direct(State *s, pdf_obj *o, int depth)
{
    fz_context *ctx = s->ctx;
    // pdf_is_array and pdf_is_dict resolve references: test for one first.
    if (pdf_is_indirect(ctx, o)) {
        push(s, o);
        return;
    }
    if (depth > max_direct_depth)
        return;
    if (pdf_is_array(ctx, o)) {
        const int len = pdf_array_len(ctx, o);
        for (int i = 0; i < len; ++i)
            mark_direct(s, pdf_array_get(ctx, o, i), depth + 1);
    } else if (pdf_is_dict(ctx, o)) {
        const int len = pdf_dict_len(ctx, o);
        for (int i = 0; i < len; ++i)
            mark_direct(s, pdf_dict_get_val(ctx, o, i), depth + 1);
    }
}

// The object numbered `num`, or null when it cannot be loaded (a reference
// to it then reads as null, as it did in the document).
pdf_xref_entry *load(State *s, int num)
{
    fz_context *ctx = s->ctx;
    pdf_xref_entry *entry = nullptr;
    fz_var(entry);
    fz_try(ctx) entry = pdf_cache_object(ctx, s->doc, num);
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY)
            fz_rethrow(ctx);
        entry = nullptr;
    }
    return entry && entry->obj ? entry : nullptr;
}

int generation(const pdf_xref_entry *entry)
{
    // In an entry read from an object stream, gen is the index in it.
    return entry->type == 'o' ? 0 : entry->gen;
}

void mark(State *s)
{
    fz_context *ctx = s->ctx;
    pdf_obj *trailer = pdf_trailer(ctx, s->doc);
    pdf_obj *encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
    if (pdf_is_indirect(ctx, encrypt))
        s->encrypt_num = pdf_to_num(ctx, encrypt);
    mark_direct(s, pdf_dict_get(ctx, trailer, PDF_NAME(Root)), 0);
    mark_direct(s, pdf_dict_get(ctx, trailer, PDF_NAME(Info)), 0);
    mark_direct(s, encrypt, 0);
    while (s->stack_len > 0) {
        const int num = s->stack[--s->stack_len];
        pdf_xref_entry *entry = load(s, num);
        if (!entry || pdf_is_null(ctx, entry->obj)) {
            s->kind[num] = not_written;
            continue;
        }
        const bool own = pdf_obj_num_is_stream(ctx, s->doc, num) || generation(entry) != 0 || num == s->encrypt_num;
        s->kind[num] = own ? on_its_own : in_stream;
        mark_direct(s, entry->obj, 0);
    }
}

void write_to_output(fz_context *ctx, void *arg, const unsigned char *data, size_t len)
{
    fz_write_data(ctx, static_cast<fz_output *>(arg), data, len);
}

// Writes `len` bytes as a stream's data, encrypted for object `num` when
// `crypt` is given.
void write_stream_data(State *s, pdf_crypt *crypt, int num, int gen, const unsigned char *bytes, size_t len)
{
    fz_context *ctx = s->ctx;
    fz_write_string(ctx, s->out, "\nstream\n");
    if (crypt)
        pdf_encrypt_data(ctx, crypt, num, gen, write_to_output, s->out, bytes, len);
    else
        fz_write_data(ctx, s->out, bytes, len);
    fz_write_string(ctx, s->out, "\nendstream\nendobj\n");
}

bool has_crypt_filter(fz_context *ctx, pdf_obj *filter)
{
    if (pdf_name_eq(ctx, filter, PDF_NAME(Crypt)))
        return true;
    const int len = pdf_is_array(ctx, filter) ? pdf_array_len(ctx, filter) : 0;
    for (int i = 0; i < len; ++i)
        if (pdf_name_eq(ctx, pdf_array_get(ctx, filter, i), PDF_NAME(Crypt)))
            return true;
    return false;
}

void write_own(State *s, int num)
{
    fz_context *ctx = s->ctx;
    pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, s->doc, num);
    pdf_obj *obj = entry->obj;
    const int gen = generation(entry);
    // The encryption dictionary is never encrypted.
    pdf_crypt *crypt = num == s->encrypt_num ? nullptr : s->doc->crypt;
    s->field2[num] = fz_tell_output(ctx, s->out);
    s->field3[num] = static_cast<unsigned short>(gen);
    fz_write_printf(ctx, s->out, "%d %d obj\n", num, gen);
    if (!pdf_obj_num_is_stream(ctx, s->doc, num)) {
        pdf_print_encrypted_obj(ctx, s->out, obj, 1, 0, crypt, num, gen);
        fz_write_string(ctx, s->out, "\nendobj\n");
        return;
    }

    // The stream's bytes as stored, but decrypted.
    fz_drop_buffer(ctx, s->data);
    s->data = nullptr;
    fz_try(ctx) s->data = pdf_load_raw_stream_number(ctx, s->doc, num);
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY)
            fz_rethrow(ctx);
        fz_warn(ctx, "stream %d cannot be read; written empty", num);
        s->data = fz_new_buffer(ctx, 1);
    }
    unsigned char *bytes = nullptr;
    size_t len = fz_buffer_storage(ctx, s->data, &bytes);

    pdf_drop_obj(ctx, s->dict);
    s->dict = nullptr;
    s->dict = pdf_copy_dict(ctx, obj);
    pdf_obj *filter = pdf_dict_get(ctx, s->dict, PDF_NAME(Filter));
    // Metadata stays as it was written: plain XML that any tool can find.
    const bool metadata = pdf_name_eq(ctx, pdf_dict_get(ctx, s->dict, PDF_NAME(Type)), PDF_NAME(Metadata));
    fz_free(ctx, s->packed);
    s->packed = nullptr;
    if (s->compress && !filter && !metadata) {
        s->packed = fz_new_deflated_data(ctx, &len, bytes, len, FZ_DEFLATE_DEFAULT);
        bytes = s->packed;
        pdf_dict_put(ctx, s->dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_dict_del(ctx, s->dict, PDF_NAME(DecodeParms));
    }
    pdf_crypt *data_crypt = crypt;
    if (data_crypt && has_crypt_filter(ctx, filter))
        data_crypt = nullptr; // its own crypt filter says how it is stored
    if (data_crypt && !pdf_crypt_encrypt_metadata(ctx, data_crypt) && metadata)
        data_crypt = nullptr;
    const size_t stored = data_crypt ? pdf_encrypted_len(ctx, data_crypt, num, gen, len) : len;
    pdf_dict_put_int(ctx, s->dict, PDF_NAME(Length), int64_t(stored));
    pdf_print_encrypted_obj(ctx, s->out, s->dict, 1, 0, crypt, num, gen);
    write_stream_data(s, data_crypt, num, gen, bytes, len);
}

// Prints the objects of `order` from `first` on, up to objects_per_stream of
// them, as the text of object stream `index` (numbered n + index); returns
// the position after the last.
int print_object_stream(State *s, int first, int index)
{
    fz_context *ctx = s->ctx;
    State::Chunk &chunk = s->chunks[index];
    fz_clear_buffer(ctx, s->head);
    fz_clear_buffer(ctx, s->body);
    fz_drop_output(ctx, s->body_out);
    s->body_out = nullptr;
    s->body_out = fz_new_output_with_buffer(ctx, s->body);
    int count = 0;
    int at = first;
    for (; at < s->order_len && count < objects_per_stream; ++at) {
        const int num = s->order[at];
        fz_append_printf(ctx, s->head, "%d %d ", num, int(fz_tell_output(ctx, s->body_out)));
        pdf_print_obj(ctx, s->body_out, pdf_get_xref_entry_no_null(ctx, s->doc, num)->obj, 1, 0);
        fz_write_byte(ctx, s->body_out, '\n');
        s->field2[num] = s->n + index;
        s->field3[num] = static_cast<unsigned short>(count);
        ++count;
    }
    fz_close_output(ctx, s->body_out);
    chunk.count = count;
    chunk.first = s->head->len;
    chunk.text = fz_new_buffer(ctx, s->head->len + s->body->len);
    fz_append_buffer(ctx, chunk.text, s->head);
    fz_append_buffer(ctx, chunk.text, s->body);
    return at;
}

void write_object_stream(State *s, int index)
{
    fz_context *ctx = s->ctx;
    const State::Chunk &chunk = s->chunks[index];
    const int stream_num = s->n + index;
    pdf_crypt *crypt = s->doc->crypt;
    const size_t stored = crypt ? pdf_encrypted_len(ctx, crypt, stream_num, 0, chunk.packed_len) : chunk.packed_len;
    s->field2[stream_num] = fz_tell_output(ctx, s->out);
    s->field3[stream_num] = 0;
    s->kind[stream_num] = on_its_own;
    fz_write_printf(ctx, s->out, "%d 0 obj\n<</Type/ObjStm/N %d/First %zu/Filter/FlateDecode/Length %zu>>",
                    stream_num, chunk.count, chunk.first, stored);
    write_stream_data(s, crypt, stream_num, 0, chunk.packed, chunk.packed_len);
}

int bytes_for(int64_t value)
{
    int bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

void write_xref_stream(State *s, int xref_num)
{
    fz_context *ctx = s->ctx;
    const int size = xref_num + 1;
    s->kind[xref_num] = on_its_own;
    s->field2[xref_num] = fz_tell_output(ctx, s->out);
    s->field3[xref_num] = 0;
    int64_t largest = 0;
    for (int i = 0; i < size; ++i)
        if (s->kind[i] == on_its_own || s->kind[i] == in_stream)
            largest = s->field2[i] > largest ? s->field2[i] : largest;
    const int w2 = bytes_for(largest);
    const int columns = 1 + w2 + 2;

    // Each row: the predictor's tag (2, Up), then each byte less the byte
    // above it.
    const size_t row_len = size_t(columns) + 1;
    s->rows = static_cast<unsigned char *>(fz_malloc(ctx, row_len * size_t(size)));
    unsigned char previous[1 + 8 + 2] = {};
    unsigned char row[1 + 8 + 2];
    for (int i = 0; i < size; ++i) {
        const unsigned char type = s->kind[i] == in_stream ? 2 : s->kind[i] == on_its_own ? 1 : 0;
        const int64_t f2 = type ? s->field2[i] : 0;
        const unsigned f3 = type ? s->field3[i] : (i == 0 ? 65535u : 0u);
        row[0] = type;
        for (int b = 0; b < w2; ++b)
            row[1 + b] = static_cast<unsigned char>(f2 >> (8 * (w2 - 1 - b)));
        row[1 + w2] = static_cast<unsigned char>(f3 >> 8);
        row[2 + w2] = static_cast<unsigned char>(f3);
        unsigned char *out = s->rows + row_len * size_t(i);
        out[0] = 2;
        for (int b = 0; b < columns; ++b)
            out[1 + b] = static_cast<unsigned char>(row[b] - previous[b]);
        std::memcpy(previous, row, size_t(columns));
    }
    fz_free(ctx, s->packed);
    s->packed = nullptr;
    size_t len = 0;
    s->packed = fz_new_deflated_data(ctx, &len, s->rows, row_len * size_t(size), FZ_DEFLATE_DEFAULT);

    pdf_obj *trailer = pdf_trailer(ctx, s->doc);
    pdf_drop_obj(ctx, s->dict);
    s->dict = nullptr;
    s->dict = pdf_new_dict(ctx, s->doc, 12);
    pdf_dict_put(ctx, s->dict, PDF_NAME(Type), PDF_NAME(XRef));
    pdf_dict_put_int(ctx, s->dict, PDF_NAME(Size), size);
    pdf_obj *w = pdf_dict_put_array(ctx, s->dict, PDF_NAME(W), 3);
    pdf_array_push_int(ctx, w, 1);
    pdf_array_push_int(ctx, w, w2);
    pdf_array_push_int(ctx, w, 2);
    for (pdf_obj *key : {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID), PDF_NAME(Encrypt)}) {
        pdf_obj *value = pdf_dict_get(ctx, trailer, key);
        if (value)
            pdf_dict_put(ctx, s->dict, key, value);
    }
    pdf_dict_put(ctx, s->dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_obj *parms = pdf_dict_put_dict(ctx, s->dict, PDF_NAME(DecodeParms), 2);
    pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), columns);
    pdf_dict_put_int(ctx, parms, PDF_NAME(Predictor), 12);
    pdf_dict_put_int(ctx, s->dict, PDF_NAME(Length), int64_t(len));
    // The cross-reference stream is never encrypted.
    fz_write_printf(ctx, s->out, "%d 0 obj\n", xref_num);
    pdf_print_obj(ctx, s->out, s->dict, 1, 0);
    write_stream_data(s, nullptr, xref_num, 0, s->packed, len);
    fz_write_printf(ctx, s->out, "startxref\n%ld\n%%%%EOF\n", static_cast<long>(s->field2[xref_num]));
}

// Steps 1 to 3 up to the compression.
void prepare(State *s)
{
    fz_context *ctx = s->ctx;
    for (int num = 1; num < pdf_xref_len(ctx, s->doc); ++num)
        load(s, num);
    s->n = pdf_xref_len(ctx, s->doc);
    s->kind = static_cast<unsigned char *>(fz_calloc(ctx, size_t(s->n), 1));
    mark(s);

    int streamed = 0;
    for (int num = 1; num < s->n; ++num)
        streamed += s->kind[num] == in_stream;
    s->order = static_cast<int *>(fz_malloc(ctx, sizeof(int) * (size_t(streamed) + 1)));
    for (int pass = 0; pass < 2; ++pass) {
        for (int num = 1; num < s->n; ++num) {
            if (s->kind[num] != in_stream)
                continue;
            pdf_obj *type = pdf_dict_get(ctx, pdf_get_xref_entry_no_null(ctx, s->doc, num)->obj, PDF_NAME(Type));
            const bool in_tree = pdf_name_eq(ctx, type, PDF_NAME(Page)) || pdf_name_eq(ctx, type, PDF_NAME(Pages));
            if (in_tree == (pass == 0))
                s->order[s->order_len++] = num;
        }
    }
    const int stream_count = (streamed + objects_per_stream - 1) / objects_per_stream;
    const int size = s->n + stream_count + 1;
    s->kind = static_cast<unsigned char *>(fz_realloc(ctx, s->kind, size_t(size)));
    std::memset(s->kind + s->n, not_written, size_t(size - s->n));
    s->field2 = static_cast<int64_t *>(fz_calloc(ctx, size_t(size), sizeof(int64_t)));
    s->field3 = static_cast<unsigned short *>(fz_calloc(ctx, size_t(size), sizeof(unsigned short)));

    s->chunks = static_cast<State::Chunk *>(fz_calloc(ctx, size_t(stream_count) + 1, sizeof(State::Chunk)));
    s->chunk_count = stream_count;
    s->head = fz_new_buffer(ctx, 16 * 1024);
    s->body = fz_new_buffer(ctx, 256 * 1024);
    int next = 0;
    for (int i = 0; i < stream_count; ++i)
        next = print_object_stream(s, next, i);
}

// Step 4.
void write_document(State *s)
{
    fz_context *ctx = s->ctx;
    const int version = pdf_version(ctx, s->doc) < 15 ? 15 : pdf_version(ctx, s->doc);
    fz_write_printf(ctx, s->out, "%%PDF-%d.%d\n%%\xC2\xB5\xC2\xB6\n\n", version / 10, version % 10);
    for (int num = 1; num < s->n; ++num)
        if (s->kind[num] == on_its_own)
            write_own(s, num);
    for (int i = 0; i < s->chunk_count; ++i)
        write_object_stream(s, i);
    write_xref_stream(s, s->n + s->chunk_count);
}

} // namespace

bool has_object_streams(fz_context *ctx, pdf_document *doc)
{
    bool found = false;
    guarded(ctx, [&] {
        const int len = pdf_xref_len(ctx, doc);
        for (int num = 1; num < len && !found; ++num)
            found = pdf_get_xref_entry_no_null(ctx, doc, num)->type == 'o';
    });
    return found;
}

void write_with_object_streams(Context &context, fz_context *ctx, pdf_document *doc, fz_output *out, bool compress)
{
    State state{ctx, doc, out, compress};
    guarded(ctx, [&] { prepare(&state); });
    // Each run takes the next object stream. The compressed bytes come from
    // the runs' contexts, which share the allocator of `ctx`.
    std::atomic<int> next{0};
    run_in_parallel(context, ctx, std::min(core_count(), std::max(1, state.chunk_count / 4)),
                    [&](fz_context *worker, bool) {
                        for (int i = next++; i < state.chunk_count; i = next++) {
                            State::Chunk &chunk = state.chunks[i];
                            guarded(worker, [&] {
                                chunk.packed = fz_new_deflated_data_from_buffer(worker, &chunk.packed_len, chunk.text,
                                                                                 FZ_DEFLATE_DEFAULT);
                            });
                        }
                    });
    guarded(ctx, [&] { write_document(&state); });
}

} // namespace engine
