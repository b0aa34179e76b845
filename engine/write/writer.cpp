// The whole-file writers.

#include "engine/read/document.h"
#include "engine/write/cleartext_metadata.h"
#include "engine/write/dedup.h"
#include "engine/write/object_streams.h"

#include <QFile>

#include <algorithm>

namespace engine {

namespace {

pdf_write_options write_options(const Document::SaveOptions &options)
{
    pdf_write_options out = pdf_default_write_options;
    out.do_incremental = 0;
    out.do_garbage = std::max(0, std::min(options.garbage, 4));
    // Levels 3 and 4 merge duplicates; deduplicate_objects has done that
    // beforehand by hashing, and MuPDF then only collects and renumbers.
    if (out.do_garbage >= 3 && !options.library_dedup)
        out.do_garbage = 2;
    if (options.compress) {
        out.do_compress = 1;
        out.do_compress_images = 1;
        out.do_compress_fonts = 1;
    }
    return out;
}

QByteArray write_to_memory(fz_context *ctx, pdf_document *doc, const pdf_write_options &options)
{
    Owned<fz_buffer> buffer(ctx);
    Owned<fz_output> out(ctx);
    unsigned char *data = nullptr;
    size_t length = 0;
    guarded(ctx, [&] {
        buffer = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, buffer.get());
        pdf_write_document(ctx, doc, out.get(), &options);
        fz_close_output(ctx, out.get());
        length = fz_buffer_storage(ctx, buffer.get(), &data);
    });
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
}

// MuPDF 1.21 writes the trailer's /Encrypt reference with the number the
// encryption dictionary had before its write renumbered the objects, so a
// collected save of an encrypted document points at the wrong object (or at
// none) and every string and stream in it becomes unreadable. Held directly
// in the trailer, the dictionary has no number to lose; the trailer is never
// encrypted, so the dictionary stays readable there.
void keep_encryption_direct(fz_context *ctx, pdf_document *doc)
{
    Owned<pdf_obj> copy(ctx);
    guarded(ctx, [&] {
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
        if (pdf_is_indirect(ctx, encrypt) && pdf_is_dict(ctx, encrypt)) {
            copy = pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, encrypt));
            pdf_dict_put(ctx, trailer, PDF_NAME(Encrypt), copy.get());
        }
    });
}

// A collected save of a document read with object streams keeps them, with a
// cross-reference stream; any other save is MuPDF's, with a classic table.
bool with_object_streams(fz_context *ctx, pdf_document *doc, const Document::SaveOptions &options)
{
    return options.garbage >= 2 && has_object_streams(ctx, doc);
}

QByteArray write_with_object_streams_to_memory(Context &context, fz_context *ctx, pdf_document *doc, bool compress)
{
    Owned<fz_buffer> buffer(ctx);
    Owned<fz_output> out(ctx);
    guarded(ctx, [&] {
        buffer = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, buffer.get());
    });
    write_with_object_streams(context, ctx, doc, out.get(), compress);
    unsigned char *data = nullptr;
    size_t length = 0;
    guarded(ctx, [&] {
        fz_close_output(ctx, out.get());
        length = fz_buffer_storage(ctx, buffer.get(), &data);
    });
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
}

} // namespace

QByteArray Document::serialize() const
{
    pdf_document *doc = d->require_pdf();
    return with_cleartext_metadata(d->ctx(), doc, write_to_memory(d->ctx(), doc, pdf_default_write_options));
}

void Document::save(const QString &path, const SaveOptions &options) const
{
    fz_context *ctx = d->ctx();
    pdf_document *doc = d->require_pdf();
    keep_encryption_direct(ctx, doc);
    if (options.garbage >= 3 && !options.library_dedup)
        deduplicate_objects(ctx, doc);
    const QByteArray native = QFile::encodeName(path);
    if (with_object_streams(ctx, doc, options)) {
        Owned<fz_output> out(ctx);
        guarded(ctx, [&] { out = fz_new_output_with_path(ctx, native.constData(), 0); });
        write_with_object_streams(*d->context, ctx, doc, out.get(), options.compress);
        guarded(ctx, [&] { fz_close_output(ctx, out.get()); });
        return;
    }
    const pdf_write_options write = write_options(options);
    guarded(ctx, [&] { pdf_save_document(ctx, doc, native.constData(), &write); });
}

QByteArray Document::save_to_memory(const SaveOptions &options) const
{
    pdf_document *doc = d->require_pdf();
    keep_encryption_direct(d->ctx(), doc);
    if (options.garbage >= 3 && !options.library_dedup)
        deduplicate_objects(d->ctx(), doc);
    if (with_object_streams(d->ctx(), doc, options))
        return write_with_object_streams_to_memory(*d->context, d->ctx(), doc, options.compress);
    return with_cleartext_metadata(d->ctx(), doc, write_to_memory(d->ctx(), doc, write_options(options)));
}

} // namespace engine
