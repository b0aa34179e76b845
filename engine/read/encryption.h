#pragma once

// Engine-internal: keeping an encrypted document's encryption as it opened.

#include "engine/mupdf/guard.h"

#include <QByteArray>

namespace engine {

// Puts back what MuPDF's reading of an encrypted PDF can damage, so that what
// the document shows and what a save writes is what the file holds:
//  - the encryption dictionary's password entries (/O, /U, /OE, /UE).
//    When MuPDF rebuilds a damaged cross-reference table it reads that
//    dictionary again as if its strings were encrypted, and a save would then
//    write a file whose empty user password no longer opens it. The document
//    opened with the entries as they were read first; those are written back.
//  - metadata streams kept in the clear (/EncryptMetadata false). MuPDF
//    decrypts them nonetheless, which turns the XMP into noise; their bytes
//    are taken from the file image `bytes` as they are.
void keep_encryption_as_opened(fz_context *ctx, pdf_document *doc, const QByteArray &bytes);

// What identifies a document's encryption: its revision, permissions and the
// owner password's entries (/O, and /OE from revision 5 on). Empty for a
// document that is not encrypted.
struct EncryptionIdentity
{
    bool encrypted = false;
    int revision = 0;
    int permissions = 0;
    QByteArray owner;
    bool operator==(const EncryptionIdentity &) const = default;
};
EncryptionIdentity encryption_identity(fz_context *ctx, pdf_document *doc);

} // namespace engine
