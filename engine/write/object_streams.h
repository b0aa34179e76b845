#pragma once

// Engine-internal: writing a whole document with its objects in object
// streams and a cross-reference stream, which MuPDF's own writer cannot do.

#include "engine/mupdf/context.h"
#include "engine/mupdf/guard.h"

namespace engine {

// Whether `doc` was read with objects held in object streams.
bool has_object_streams(fz_context *ctx, pdf_document *doc);

// Writes `doc` whole to `out` as a PDF file of version 1.5 or later: every
// object the trailer reaches, under its own number, the others left out as
// free entries. Streams, objects of a generation other than 0 and an
// indirect encryption dictionary are written as objects of their own; every
// other object goes into a Deflate-compressed object stream; a
// cross-reference stream ends the file. With `compress`, streams without a
// filter are compressed with Deflate.
//
// An encrypted document stays encrypted with its own keys: the strings and
// streams of objects written on their own are encrypted with their object's
// number, as usual; objects inside an object stream are written in the clear
// and the object stream's data is encrypted with its number; the encryption
// dictionary and the cross-reference stream are never encrypted.
//
// The object streams are compressed on worker threads of `context` (whose
// context `ctx` is, on the calling thread).
//
// The document is not changed. Run deduplicate_objects first to merge
// duplicates. Throws Error with MuPDF's message when MuPDF fails. Do not call
// it inside a guarded block.
void write_with_object_streams(Context &context, fz_context *ctx, pdf_document *doc, fz_output *out, bool compress);

} // namespace engine
