#pragma once

// What a save writes about itself into the document's metadata: the time of
// the save as a PDF date and as an XMP date, and the edit of the XMP packet.
// Plain text work, no MuPDF; Document::update_metadata (engine.h) puts the
// results into the file.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace engine {

// `when` as a PDF date with its offset from UTC, to the second:
// D:20261221145301+01'00', or D:20261221135301Z in UTC.
QByteArray pdf_date(const QDateTime &when);

// `when` as an XMP (ISO 8601) date with its offset, to the second:
// 2026-12-21T14:53:01+01:00, or 2026-12-21T13:53:01Z in UTC.
QString xmp_date(const QDateTime &when);

// Whether the XMP packet identifies its document as PDF/A (a pdfaid:part,
// as an element or an attribute).
bool xmp_claims_pdfa(const QByteArray &xmp);

// `xmp` with xmp:ModifyDate and xmp:MetadataDate set to `when` (changed where
// they are, as element or attribute; added as elements to the first
// rdf:Description where they are not) and, when `drop_pdfa`, without any
// pdfaid:* property. The packet's other content is kept. An empty result
// when `xmp` is not well-formed XML holding an rdf:RDF element.
QByteArray edit_xmp(const QByteArray &xmp, const QDateTime &when, bool drop_pdfa);

} // namespace engine
