// Signed documents: finding their signatures, and the incremental update
// that keeps them valid.

#include "engine/read/document.h"

#include <algorithm>
#include <cstdio>

namespace engine {

namespace {

// Deeper field trees than this are taken as hostile and not followed further.
constexpr int max_field_depth = 32;

bool holds_signature(fz_context *ctx, pdf_obj *field)
{
    pdf_obj *type = pdf_dict_get_inheritable(ctx, field, PDF_NAME(FT));
    return pdf_name_eq(ctx, type, PDF_NAME(Sig)) && pdf_is_dict(ctx, pdf_dict_get(ctx, field, PDF_NAME(V)));
}

// Adds the signed fields in `fields` and their kids to `count` (memory, not a
// local, so that a MuPDF error cannot leave it stale). Marks guard against a
// field tree that refers back to itself.
void count_signed(fz_context *ctx, pdf_obj *fields, int depth, int *count)
{
    if (depth > max_field_depth)
        return;
    const int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n; ++i) {
        pdf_obj *field = pdf_array_get(ctx, fields, i);
        if (!pdf_is_dict(ctx, field) || pdf_mark_obj(ctx, field))
            continue;
        fz_try(ctx)
        {
            if (holds_signature(ctx, field))
                ++*count;
            count_signed(ctx, pdf_dict_get(ctx, field, PDF_NAME(Kids)), depth + 1, count);
        }
        fz_always(ctx) pdf_unmark_obj(ctx, field);
        fz_catch(ctx) fz_rethrow(ctx);
    }
}

// The /P of the DocMDP transform of the certification signature `signature`;
// 2 where the signature does not say.
int docmdp_permission(fz_context *ctx, pdf_obj *signature)
{
    pdf_obj *references = pdf_dict_get(ctx, signature, PDF_NAME(Reference));
    const int n = pdf_array_len(ctx, references);
    for (int i = 0; i < n; ++i) {
        pdf_obj *reference = pdf_array_get(ctx, references, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, reference, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP)))
            continue;
        const int p = pdf_dict_get_int(ctx, pdf_dict_get(ctx, reference, PDF_NAME(TransformParams)), PDF_NAME(P));
        return p >= 1 && p <= 3 ? p : 2;
    }
    return 2;
}

// An output into a buffer that MuPDF's incremental writer can use: it seeks
// (to the end of the file it appends to, and back to patch what it wrote),
// truncates and reads back what it has written so far.
struct BufferOutput
{
    fz_buffer *buffer;  // borrowed: the caller holds it
    size_t position;
};

void output_write(fz_context *ctx, void *state, const void *data, size_t n)
{
    auto *out = static_cast<BufferOutput *>(state);
    unsigned char *bytes = nullptr;
    const size_t length = fz_buffer_storage(ctx, out->buffer, &bytes);
    const size_t overlap = out->position < length ? std::min(n, length - out->position) : 0;
    if (overlap > 0)
        std::memcpy(bytes + out->position, data, overlap);
    if (n > overlap)
        fz_append_data(ctx, out->buffer, static_cast<const unsigned char *>(data) + overlap, n - overlap);
    out->position += n;
}

void output_seek(fz_context *ctx, void *state, int64_t offset, int whence)
{
    auto *out = static_cast<BufferOutput *>(state);
    unsigned char *bytes = nullptr;
    const int64_t length = int64_t(fz_buffer_storage(ctx, out->buffer, &bytes));
    const int64_t base = whence == SEEK_END ? length : whence == SEEK_CUR ? int64_t(out->position) : 0;
    const int64_t target = base + offset;
    if (target < 0 || target > length)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek in the written file");
    out->position = size_t(target);
}

int64_t output_tell(fz_context *, void *state)
{
    return int64_t(static_cast<BufferOutput *>(state)->position);
}

void output_truncate(fz_context *ctx, void *state)
{
    auto *out = static_cast<BufferOutput *>(state);
    unsigned char *bytes = nullptr;
    if (out->position == 0)
        fz_clear_buffer(ctx, out->buffer);
    else if (out->position < fz_buffer_storage(ctx, out->buffer, &bytes))
        fz_resize_buffer(ctx, out->buffer, out->position);
}

void output_drop(fz_context *ctx, void *state)
{
    fz_free(ctx, state);
}

// A stream over a copy of the bytes written so far, so that the output may
// grow, and move its storage, while the stream is open.
fz_stream *output_as_stream(fz_context *ctx, void *state)
{
    auto *out = static_cast<BufferOutput *>(state);
    unsigned char *data = nullptr;
    const size_t length = fz_buffer_storage(ctx, out->buffer, &data);
    fz_buffer *copy = fz_new_buffer_from_copied_data(ctx, data, length);
    fz_stream *stream = nullptr;
    fz_try(ctx) stream = fz_open_buffer(ctx, copy);
    fz_always(ctx) fz_drop_buffer(ctx, copy);
    fz_catch(ctx) fz_rethrow(ctx);
    return stream;
}

fz_output *new_buffer_output(fz_context *ctx, fz_buffer *buffer)
{
    auto *state = static_cast<BufferOutput *>(fz_malloc(ctx, sizeof(BufferOutput)));
    state->buffer = buffer;
    state->position = 0;
    fz_output *out = nullptr;
    fz_try(ctx) out = fz_new_output(ctx, 0, state, output_write, nullptr, output_drop);
    fz_catch(ctx)
    {
        fz_free(ctx, state);
        fz_rethrow(ctx);
    }
    out->seek = output_seek;
    out->tell = output_tell;
    out->as_stream = output_as_stream;
    out->truncate = output_truncate;
    return out;
}

} // namespace

Document::Signatures Document::signatures() const
{
    fz_context *ctx = d->ctx();
    pdf_document *doc = d->pdf();
    Signatures out;
    if (!doc)
        return out;
    guarded(ctx, [&] {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        count_signed(ctx, pdf_dict_getp(ctx, root, "AcroForm/Fields"), 0, &out.signed_fields);
        pdf_obj *certification = pdf_dict_getp(ctx, root, "Perms/DocMDP");
        if (pdf_is_dict(ctx, certification))
            out.certification = docmdp_permission(ctx, certification);
    });
    return out;
}

bool Document::can_append() const
{
    pdf_document *doc = d->pdf();
    if (!doc)
        return false;
    fz_context *ctx = d->ctx();
    int can = 0;
    guarded(ctx, [&] { can = pdf_can_be_saved_incrementally(ctx, doc) && !doc->repair_attempted; });
    return can != 0;
}

QByteArray Document::save_incremental() const
{
    fz_context *ctx = d->ctx();
    pdf_document *doc = d->require_pdf();
    pdf_write_options options = pdf_default_write_options;
    options.do_incremental = 1;
    // Only what the update holds is written, so only the new streams (the
    // stamps' content, fonts and images) are compressed.
    options.do_compress = 1;
    options.do_compress_images = 1;
    options.do_compress_fonts = 1;
    Owned<fz_buffer> buffer(ctx);
    Owned<fz_output> out(ctx);
    unsigned char *data = nullptr;
    size_t length = 0;
    const QByteArray &original = d->bytes;
    guarded(ctx, [&] {
        // The update goes after the file as it was opened: MuPDF appends it
        // at the end of the output and points its cross-reference section
        // back at the file's last one.
        buffer = fz_new_buffer(ctx, size_t(original.size()) + 64 * 1024);
        fz_append_data(ctx, buffer.get(), original.constData(), size_t(original.size()));
        out = new_buffer_output(ctx, buffer.get());
        pdf_write_document(ctx, doc, out.get(), &options);
        fz_close_output(ctx, out.get());
        length = fz_buffer_storage(ctx, buffer.get(), &data);
    });
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
}

} // namespace engine
