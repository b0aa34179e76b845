/*
 * Formats numbers, matrices and hex digits as PDF syntax, and stores byte data in a document as a
 * stream object.
 */
#include "engine/write/content_ops.h"

#include <cmath>

namespace engine {

QByteArray pdf_number(double value)
{
    // Smaller values would round to zero anyway; this also keeps -0.00001 from coming out as "-0".
    if (std::abs(value) < 0.00005)
        return "0";
    QByteArray text = QByteArray::number(value, 'f', 4);
    // The decimal point stops this loop, so 100.0000 shrinks to "100." and then "100", never to
    // "1".
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray pdf_matrix(const fz_matrix &m)
{
    return pdf_number(m.a) + ' ' + pdf_number(m.b) + ' ' + pdf_number(m.c) + ' ' + pdf_number(m.d) + ' '
           + pdf_number(m.e) + ' ' + pdf_number(m.f);
}

// Highest byte first: 31 in two bytes gives 001F.
void append_hex(QByteArray &out, uint value, int bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = bytes - 1; i >= 0; --i) {
        const uint byte = (value >> (8 * i)) & 0xFF;
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
}

Owned<pdf_obj> add_stream(fz_context *ctx, pdf_document *doc, const QByteArray &data, pdf_obj *dict)
{
    Owned<fz_buffer> buffer(ctx);
    Owned<pdf_obj> stream(ctx);
    guarded(ctx, [&] {
        // MuPDF gets its own copy, so `data` need not outlive the call.
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(data.constData()),
                                                size_t(data.size()));
        stream = pdf_add_stream(ctx, doc, buffer.get(), dict, 0);
    });
    return stream;
}

} // namespace engine
