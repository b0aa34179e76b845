#pragma once

// Engine-internal: pieces of PDF syntax for the content and objects the
// program writes.

#include "engine/mupdf/guard.h"

#include <QByteArray>

namespace engine {

// A number for a content stream: fixed point, no exponent, no trailing zeros.
QByteArray pdf_number(double value);

// The six numbers of a matrix, for `cm` and `Tm`.
QByteArray pdf_matrix(const fz_matrix &m);

// Appends the low `bytes` bytes of `value` to `out` as upper-case hex digits.
void append_hex(QByteArray &out, uint value, int bytes);

// Adds a stream holding `data` (not compressed; the save compresses it) with
// the entries of `dict` (null: none) to `doc`. Returns a new reference.
Owned<pdf_obj> add_stream(fz_context *ctx, pdf_document *doc, const QByteArray &data, pdf_obj *dict = nullptr);

} // namespace engine
