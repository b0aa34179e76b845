#pragma once

// Engine-internal: metadata that an encrypted document keeps in the clear.

#include "engine/mupdf/guard.h"

#include <QByteArray>

namespace engine {

// MuPDF's writer encrypts every stream of an encrypted document, also the
// metadata streams that the encryption dictionary keeps in the clear
// (/EncryptMetadata false), which every reader then takes for noise. When
// `source` keeps its metadata in the clear, this gives `written`, the file
// MuPDF wrote of it, each metadata stream's data back as MuPDF encrypted it
// (decrypted again, so in the clear), with the cross-reference table moved to
// match. Otherwise it returns `written` as it is. Throws Error when the file
// is not laid out as MuPDF writes a whole file (one classic table).
QByteArray with_cleartext_metadata(fz_context *ctx, pdf_document *source, const QByteArray &written);

} // namespace engine
