#pragma once

// Signed PDF files made on the spot: a self-signed certificate from openssl,
// signatures made by `mutool sign` or by `openssl cms` over a byte range laid
// out here. Each document has one page showing "Hello signed" and one
// signature field; `error` says what failed when a result is empty.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace signed_pdf {

struct Signer
{
    QTemporaryDir dir;
    QString certificate;  // PEM
    QString key;          // PEM, no passphrase
    QString pkcs12;       // both, for mutool, password "secret"
    QString error;        // empty when the files exist
};

// A new key and a self-signed certificate for it.
void make_signer(Signer &signer);

// The unsigned page: a signature field without a value, a classic
// cross-reference table, no /ID.
QByteArray unsigned_pdf();

enum class Layout {
    table,            // classic cross-reference tables
    xref_stream,      // cross-reference streams (objects in object streams)
    encrypted,        // encrypted with an owner password only (AES-256)
};

// `unsigned_pdf` in `layout`, signed by `mutool sign` (an approval signature,
// appended as MuPDF's incremental update). Empty on failure.
QByteArray mutool_signed(Signer &signer, Layout layout, QString *error);

// The page signed by `openssl cms` (adbe.pkcs7.detached, SHA-256) in the
// file's only revision, a classic table, an /ID. With `docmdp` 1 to 3 the
// signature certifies the document (/Perms /DocMDP) with that /P; with 0 it
// is an approval signature. Empty on failure.
QByteArray openssl_signed(Signer &signer, int docmdp, QString *error);

} // namespace signed_pdf
