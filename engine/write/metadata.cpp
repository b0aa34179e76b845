// What a save records about itself: the modification dates in the Info
// dictionary and the XMP packet, and the document's /ID.

#include "engine/metadata.h"
#include "engine/read/document.h"

#include <QRandomGenerator>

namespace engine {

namespace {

constexpr int id_bytes = 16;

// The document's XMP packet, decoded; empty when it has none or it cannot be
// read.
QByteArray load_xmp(fz_context *ctx, pdf_obj *metadata)
{
    Owned<fz_buffer> buffer(ctx);
    unsigned char *data = nullptr;
    size_t length = 0;
    try {
        guarded(ctx, [&] {
            if (!pdf_is_stream(ctx, metadata))
                return;
            buffer = pdf_load_stream(ctx, metadata);
            length = fz_buffer_storage(ctx, buffer.get(), &data);
        });
    } catch (const Error &) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
}

} // namespace

void Document::update_metadata(const QDateTime &now, bool drop_pdfa)
{
    fz_context *ctx = d->ctx();
    pdf_document *doc = d->require_pdf();
    const QByteArray date = pdf_date(now);

    pdf_obj *metadata = nullptr;
    guarded(ctx, [&] {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        metadata = pdf_dict_get(ctx, root, PDF_NAME(Metadata));
    });
    const QByteArray xmp = load_xmp(ctx, metadata);
    const QByteArray edited = xmp.isEmpty() ? QByteArray() : edit_xmp(xmp, now, drop_pdfa);

    // Random bytes for a new first element (where there is none) and for the
    // second one, new at every save.
    QByteArray random(2 * id_bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(random.data()),
                                         reinterpret_cast<quint32 *>(random.data() + random.size()));

    Owned<fz_buffer> xmp_buffer(ctx);
    Owned<pdf_obj> id(ctx);
    guarded(ctx, [&] {
        // The changed objects first: in a document opened unchanged, the
        // first change starts the update whose trailer the /ID goes into.
        pdf_obj *info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        if (!pdf_is_dict(ctx, info)) {
            info = pdf_add_new_dict(ctx, doc, 1);
            pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), info);
        }
        pdf_dict_put_string(ctx, info, PDF_NAME(ModDate), date.constData(), size_t(date.size()));

        if (!edited.isEmpty()) {
            xmp_buffer = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char *>(edited.constData()), size_t(edited.size()));
            pdf_update_stream(ctx, doc, metadata, xmp_buffer.get(), 0);
        }

        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *first = pdf_array_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(ID)), 0);
        // The old /ID, and its first element with it, goes only once that
        // element is in the new one.
        id = pdf_new_array(ctx, doc, 2);
        if (pdf_is_string(ctx, first))
            pdf_array_push(ctx, id.get(), first);
        else if (doc->crypt)
            // An encrypted file's key was made with the missing first element
            // read as empty: it stays empty.
            pdf_array_push_string(ctx, id.get(), "", 0);
        else
            pdf_array_push_string(ctx, id.get(), random.constData(), id_bytes);
        pdf_array_push_string(ctx, id.get(), random.constData() + id_bytes, id_bytes);
        pdf_dict_put(ctx, trailer, PDF_NAME(ID), id.get());
    });
}

} // namespace engine
