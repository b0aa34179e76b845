/*
 * Splices decrypted metadata into a file that has already been written. The file is reopened from
 * memory to find each metadata stream's position and plain data; the output is then assembled from
 * unchanged stretches and replacements, and the cross-reference table is rewritten with shifted
 * offsets. Positions refer to the file as first written until they pass through `moved`. A layout
 * that fails one of the checks ends in an Error, not in a partly converted file.
 */
#include "engine/write/cleartext_metadata.h"

#include <QList>

#include <algorithm>

namespace engine {

namespace {

// One metadata stream's data in the file, and the digits of its /Length.
struct Replacement
{
    qsizetype length_at = 0;      // the digits of /Length
    qsizetype length_digits = 0;
    qsizetype data_at = 0;
    qsizetype data_length = 0;
    QByteArray clear;             // the data, decrypted
};

[[noreturn]] void refuse()
{
    throw Error(QStringLiteral("The metadata kept in the clear could not be written in the clear"));
}

// Object numbers start at 1, as 0 heads the free list. The result is in object order, which need
// not be file order.
QList<Replacement> metadata_streams(fz_context *ctx, const QByteArray &written)
{
    QList<Replacement> found;
    Owned<fz_buffer> buffer(ctx);
    Owned<fz_stream> stream(ctx);
    Owned<fz_document> doc(ctx);
    Owned<pdf_obj> ref(ctx);
    Owned<fz_buffer> data(ctx);
    int count = 0;
    guarded(ctx, [&] {
        // The buffer borrows the bytes of `written` without copying them, so `written` must stay
        // unchanged while the document is open.
        buffer = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char *>(written.constData()),
                                                size_t(written.size()));
        stream = fz_open_buffer(ctx, buffer.get());
        doc = fz_open_document_with_stream(ctx, "pdf", stream.get());
        count = pdf_xref_len(ctx, pdf_document_from_fz_document(ctx, doc.get()));
    });
    pdf_document *pdf = pdf_document_from_fz_document(ctx, doc.get());
    for (int num = 1; num < count; ++num) {
        Replacement r;
        // A return inside the guarded lambda leaves only the lambda; this flag tells the loop
        // whether to go on with the object.
        bool metadata = false;
        int64_t object_at = 0;
        guarded(ctx, [&] {
            if (!pdf_obj_num_is_stream(ctx, pdf, num))
                return;
            ref = pdf_new_indirect(ctx, pdf, num, 0);
            if (pdf_dict_get(ctx, ref.get(), PDF_NAME(Type)) != PDF_NAME(Metadata))
                return;
            metadata = true;
            // MuPDF decrypts what its writer encrypted: the data in the clear.
            data = pdf_load_raw_stream(ctx, ref.get());
            unsigned char *bytes = nullptr;
            const size_t length = fz_buffer_storage(ctx, data.get(), &bytes);
            r.clear = QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length));
            const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, pdf, num);
            object_at = entry->ofs;
            r.data_at = qsizetype(entry->stm_ofs);
            r.data_length = pdf_dict_get_int(ctx, ref.get(), PDF_NAME(Length));
        });
        if (!metadata)
            continue;
        // The splice relies on these offsets: the object must start before its data, and the data
        // must end within the file.
        if (pdf->repair_attempted || object_at <= 0 || r.data_at <= object_at || r.data_at + r.data_length > written.size())
            refuse();
        // The writer puts a direct /Length into the stream's dictionary.
        const QByteArray head = written.mid(object_at, r.data_at - object_at);
        const qsizetype key = head.lastIndexOf("/Length");
        if (key < 0)
            refuse();
        qsizetype at = key + 7;
        while (at < head.size() && (head[at] == ' ' || head[at] == '\n' || head[at] == '\r'))
            ++at;
        qsizetype end = at;
        while (end < head.size() && head[end] >= '0' && head[end] <= '9')
            ++end;
        // The digits found in the text must equal the length MuPDF parsed; otherwise they are not
        // the ones to overwrite.
        if (end == at || head.mid(at, end - at).toLongLong() != r.data_length)
            refuse();
        r.length_at = qsizetype(object_at) + at;
        r.length_digits = end - at;
        found << r;
    }
    return found;
}

} // namespace

QByteArray with_cleartext_metadata(fz_context *ctx, pdf_document *source, const QByteArray &written)
{
    bool clear = false;
    guarded(ctx, [&] { clear = source->crypt && !pdf_crypt_encrypt_metadata(ctx, source->crypt); });
    if (!clear)
        return written;
    QList<Replacement> streams = metadata_streams(ctx, written);
    if (streams.isEmpty())
        return written;
    // The copy below runs from front to back and needs the streams in file order.
    std::sort(streams.begin(), streams.end(), [](const Replacement &a, const Replacement &b) { return a.data_at < b.data_at; });

    // The file again, each stream's length and data replaced; `moves` holds
    // where the bytes after each replacement end up.
    struct Move
    {
        qsizetype from;
        qsizetype by;
    };
    QList<Move> moves;
    QByteArray out;
    out.reserve(written.size());
    qsizetype copied = 0;
    qsizetype shift = 0;
    for (const Replacement &r : std::as_const(streams)) {
        const QByteArray digits = QByteArray::number(r.clear.size());
        out += written.mid(copied, r.length_at - copied);
        out += digits;
        out += written.mid(r.length_at + r.length_digits, r.data_at - (r.length_at + r.length_digits));
        out += r.clear;
        copied = r.data_at + r.data_length;
        // The shift adds up over the streams. If 112 encrypted bytes become 90 clear ones, the
        // digits shrink by 1 and the data by 22, so what follows moves back 23 bytes.
        shift += digits.size() - r.length_digits + r.clear.size() - r.data_length;
        moves << Move{r.data_at, shift};
    }
    // The last move that starts before the offset wins, as its shift already includes the earlier
    // ones. With moves of -23 at 500 and -30 at 900, 700 becomes 677 and 1000 becomes 970. A
    // metadata object itself starts before its data, so its own replacement doesn't move it.
    const auto moved = [&](qsizetype offset) {
        qsizetype by = 0;
        for (const Move &m : std::as_const(moves))
            if (offset > m.from)
                by = m.by;
        return offset + by;
    };

    // The one classic table MuPDF writes for a whole file, and its startxref.
    const qsizetype start_key = written.lastIndexOf("startxref");
    if (start_key < 0)
        refuse();
    // Text that is not a number gives 0, which the next test refuses.
    const qsizetype table = written.mid(start_key + 9).trimmed().split('\n').value(0).trimmed().toLongLong();
    // The table must lie behind the last replaced stream, because the rest is copied in one piece
    // up to it. A cross-reference stream doesn't start with "xref" and is refused.
    if (table <= streams.last().data_at || table >= start_key || !written.mid(table).startsWith("xref"))
        refuse();
    out += written.mid(copied, table - copied);
    qsizetype at = table + 4;
    const auto skip_space = [&] {
        while (at < start_key && (written[at] == ' ' || written[at] == '\r' || written[at] == '\n'))
            ++at;
    };
    QByteArray xref = "xref\n";
    skip_space();
    while (at < start_key && written[at] >= '0' && written[at] <= '9') {
        // A section starts with its first object number and its entry count, such as "0 12".
        const qsizetype line_end = written.indexOf('\n', at);
        const QList<QByteArray> section = written.mid(at, line_end - at).trimmed().split(' ');
        if (section.size() != 2)
            refuse();
        const int entries = section[1].toInt();
        xref += section[0] + ' ' + section[1] + '\n';
        at = line_end + 1;
        for (int i = 0; i < entries; ++i) {
            if (at + 20 > start_key)
                refuse();
            // Entries are exactly 20 bytes: a ten-digit offset, a five-digit generation and, at
            // index 17, the letter n or f. Only n entries hold a file offset; in a free one the
            // number names the next free object and must stay.
            const QByteArray entry = written.mid(at, 20);
            if (entry[17] == 'n')
                xref += QByteArray::number(moved(entry.left(10).toLongLong())).rightJustified(10, '0') + entry.mid(10);
            else
                xref += entry;
            at += 20;
        }
        skip_space();
    }
    if (!written.mid(at).startsWith("trailer"))
        refuse();
    out += xref;
    out += written.mid(at, start_key - at);
    // The table has moved as well, so its new position is written here in place of the old ending.
    out += "startxref\n" + QByteArray::number(moved(table)) + "\n%%EOF\n";
    return out;
}

} // namespace engine
