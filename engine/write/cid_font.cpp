/*
 * Builds the PDF objects that embed a subset font, and derives from the font file and its family
 * name the values they need: box, character map, name and tag. The objects form a chain from Type0
 * font to CID font to descriptor to font file, with the ToUnicode stream hanging off the Type0
 * font. Codes are two bytes and equal the glyph index in the subset file, so widths and character
 * map must both use the subset's numbering, not the original font's.
 */
#include "engine/write/cid_font.h"

#include "engine/write/content_ops.h"

#include <QHash>

#include <cmath>

namespace engine {

namespace {

// Big-endian, as sfnt files are: the bytes 01 02 give 258. A read outside the data gives 0, so
// callers need no bounds checks of their own.
quint16 read_u16(const QByteArray &data, qsizetype at)
{
    if (at < 0 || at + 2 > data.size())
        return 0;
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

quint32 read_u32(const QByteArray &data, qsizetype at)
{
    return (quint32(read_u16(data, at)) << 16) | read_u16(data, at + 2);
}

} // namespace

// Walks the table directory: the table count is at byte 4, and 16-byte records start at byte 12,
// each with its table's offset 8 bytes in. With 2048 units per em, a stored -1024 becomes -500.
std::array<double, 4> font_box(const QByteArray &sfnt)
{
    const quint16 tables = read_u16(sfnt, 4);
    for (quint16 t = 0; t < tables; ++t) {
        const qsizetype record = 12 + qsizetype(t) * 16;
        if (read_u32(sfnt, record) != 0x68656164)  // 'head'
            continue;
        const qsizetype head = qsizetype(read_u32(sfnt, record + 8));
        const double units = read_u16(sfnt, head + 18);
        // A truncated table also reads as 0 units; leaving here avoids the division by zero and
        // ends in the fallback box.
        if (units <= 0)
            break;
        std::array<double, 4> box;
        // The four corners are signed, hence the cast to qint16: FF00 means -256, not 65280.
        for (int i = 0; i < 4; ++i)
            box[size_t(i)] = qint16(read_u16(sfnt, head + 36 + 2 * i)) * 1000.0 / units;
        return box;
    }
    return {-1000, -1000, 2000, 2000};
}

// Writes one line per glyph, in ascending order thanks to the map: glyph 5 standing for "fi"
// becomes <0005> <00660069>. Glyphs without text are left out.
QByteArray subset_unicode_cmap(const std::map<quint32, QString> &text_of)
{
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /PDFStamp-Glyph-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    QByteArray entries;
    int count = 0;
    // The count stands before its entries, so a block is collected first and written when
    // complete. The test for 0 avoids an empty block at the end, for example after exactly 100
    // entries.
    auto flush = [&] {
        if (count == 0)
            return;
        cmap += QByteArray::number(count) + " beginbfchar\n" + entries + "endbfchar\n";
        entries.clear();
        count = 0;
    };
    for (const auto &[glyph, text] : text_of) {
        if (text.isEmpty())
            continue;
        entries += '<';
        append_hex(entries, glyph, 2);
        entries += "> <";
        for (QChar unit : text.left(256))
            append_hex(entries, unit.unicode(), 2);
        entries += ">\n";
        // A bfchar block may hold 100 entries at most; 250 glyphs give blocks of 100, 100 and 50.
        if (++count == 100)
            flush();
    }
    flush();
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// "Noto Sans" becomes NotoSans. A family name without ASCII letters or digits falls back to
// "Font", so the result is never empty.
QByteArray postscript_name(const QString &family)
{
    QByteArray name;
    for (QChar c : family)
        if (c.unicode() < 128 && c.isLetterOrNumber())
            name += char(c.unicode());
    return name.isEmpty() ? QByteArray("Font") : name;
}

// Takes six base-26 digits of the hash, lowest first: a hash of 27 gives BBAAAA. Equal files get
// equal tags.
QByteArray subset_tag(const QByteArray &file)
{
    size_t hash = qHash(file);
    QByteArray tag;
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

// Works from the inside out, because each object refers to the one added before it. The owners are
// declared outside the guarded blocks, since a MuPDF error jumps out of such a block without
// running destructors in it.
Owned<pdf_obj> add_cid_font(fz_context *ctx, pdf_document *doc, const EmbeddedFont &font)
{
    Owned<pdf_obj> file_dict(ctx);
    guarded(ctx, [&] {
        file_dict = pdf_new_dict(ctx, doc, 2);
        if (font.cff)
            pdf_dict_put(ctx, file_dict.get(), PDF_NAME(Subtype), PDF_NAME(OpenType));
        else
            pdf_dict_put_int(ctx, file_dict.get(), PDF_NAME(Length1), font.file.size());
    });
    const Owned<pdf_obj> file_ref = add_stream(ctx, doc, font.file, file_dict.get());
    const Owned<pdf_obj> cmap_ref = add_stream(ctx, doc, font.to_unicode);

    Owned<pdf_obj> descriptor(ctx);
    Owned<pdf_obj> descriptor_ref(ctx);
    Owned<pdf_obj> cid(ctx);
    Owned<pdf_obj> cid_ref(ctx);
    Owned<pdf_obj> type0(ctx);
    Owned<pdf_obj> type0_ref(ctx);
    guarded(ctx, [&] {
        descriptor = pdf_new_dict(ctx, doc, 10);
        pdf_obj *d = descriptor.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_dict_put_name(ctx, d, PDF_NAME(FontName), font.base_name.constData());
        pdf_dict_put_int(ctx, d, PDF_NAME(Flags), 4);  // symbolic
        pdf_obj *box = pdf_dict_put_array(ctx, d, PDF_NAME(FontBBox), 4);
        // Rounds to the nearest integer, halves upward: 12.5 becomes 13 and -500.5 becomes -500.
        for (double v : font.box)
            pdf_array_push_int(ctx, box, int64_t(std::floor(v + 0.5)));
        pdf_dict_put_int(ctx, d, PDF_NAME(ItalicAngle), 0);
        pdf_dict_put_real(ctx, d, PDF_NAME(Ascent), font.ascent);
        pdf_dict_put_real(ctx, d, PDF_NAME(Descent), font.descent);
        // EmbeddedFont carries no cap height, so the ascent stands in for it.
        pdf_dict_put_real(ctx, d, PDF_NAME(CapHeight), font.ascent);
        pdf_dict_put_int(ctx, d, PDF_NAME(StemV), 80);
        pdf_dict_put(ctx, d, font.cff ? PDF_NAME(FontFile3) : PDF_NAME(FontFile2), file_ref.get());
        descriptor_ref = pdf_add_object(ctx, doc, d);

        cid = pdf_new_dict(ctx, doc, 8);
        pdf_obj *c = cid.get();
        pdf_dict_put(ctx, c, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, c, PDF_NAME(Subtype), font.cff ? PDF_NAME(CIDFontType0) : PDF_NAME(CIDFontType2));
        pdf_dict_put_name(ctx, c, PDF_NAME(BaseFont), font.base_name.constData());
        pdf_obj *info = pdf_dict_put_dict(ctx, c, PDF_NAME(CIDSystemInfo), 3);
        pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
        pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
        pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
        pdf_dict_put(ctx, c, PDF_NAME(FontDescriptor), descriptor_ref.get());
        pdf_dict_put_int(ctx, c, PDF_NAME(DW), 1000);
        // Each glyph takes two elements, its number and an array with its width: 3 [500] 7
        // [612.5]. Glyphs not listed get the default width set above.
        pdf_obj *widths = pdf_dict_put_array(ctx, c, PDF_NAME(W), int(font.widths.size()) * 2);
        for (const auto &[glyph, width] : font.widths) {
            pdf_array_push_int(ctx, widths, glyph);
            pdf_obj *one = pdf_array_push_array(ctx, widths, 1);
            pdf_array_push_real(ctx, one, width);
        }
        if (!font.cff)
            pdf_dict_put(ctx, c, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
        cid_ref = pdf_add_object(ctx, doc, c);

        type0 = pdf_new_dict(ctx, doc, 6);
        pdf_obj *t = type0.get();
        pdf_dict_put(ctx, t, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, t, PDF_NAME(Subtype), PDF_NAME(Type0));
        pdf_dict_put_name(ctx, t, PDF_NAME(BaseFont), font.base_name.constData());
        pdf_dict_put(ctx, t, PDF_NAME(Encoding), PDF_NAME(Identity_H));
        pdf_obj *descendants = pdf_dict_put_array(ctx, t, PDF_NAME(DescendantFonts), 1);
        pdf_array_push(ctx, descendants, cid_ref.get());
        pdf_dict_put(ctx, t, PDF_NAME(ToUnicode), cmap_ref.get());
        type0_ref = pdf_add_object(ctx, doc, t);
    });
    return type0_ref;
}

} // namespace engine
