#pragma once

// Engine-internal: the embedded fonts that stamps outside Helvetica's
// characters are written with.

#include "engine/mupdf/guard.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <utility>
#include <vector>

namespace engine {

// What the PDF objects of one embedded subset font are made from.
struct EmbeddedFont
{
    QByteArray file;       // the subset font file
    bool cff = false;      // OpenType with CFF outlines (FontFile3), else TrueType (FontFile2)
    QByteArray base_name;  // "ABCDEF+NotoSans"
    QByteArray to_unicode;
    std::vector<std::pair<quint32, double>> widths;  // subset glyph -> width, thousandths of an em
    std::array<double, 4> box{};
    double ascent = 0;     // thousandths of an em
    double descent = 0;    // negative
};

// The font box of an OpenType or TrueType file ('head' table), in thousandths
// of an em; a generous box when the file has none.
std::array<double, 4> font_box(const QByteArray &sfnt);

// The ToUnicode map of a subset font: each glyph (code = glyph index in the
// subset) to the characters it stands for, as UTF-16.
QByteArray subset_unicode_cmap(const std::map<quint32, QString> &text_of);

// A PostScript name: letters and digits of the family name.
QByteArray postscript_name(const QString &family);

// The six capital letters that mark a subset's name, from what it holds.
QByteArray subset_tag(const QByteArray &file);

// Adds a Type0 font (Identity-H) over `font` to `doc`: a CIDFontType0 over
// an OpenType CFF file or a CIDFontType2 over a TrueType one, codes being
// glyph indices of the embedded file. Returns a new reference.
Owned<pdf_obj> add_cid_font(fz_context *ctx, pdf_document *doc, const EmbeddedFont &font);

} // namespace engine
