// Editing and writing documents: the stamps and signatures that saving writes
// into the pages, and the whole-file writers.

#include "engine/content_scan.h"
#include "engine/dedup.h"
#include "engine/mupdf_guard.h"
#include "engine/stamp_layout.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace engine {

namespace {

// Runs `f` when the scope ends: drops MuPDF objects that guarded blocks
// acquired into variables declared before them.
template <typename F>
struct Finally
{
    F f;
    explicit Finally(F fn) : f(fn) {}  // clang 14 has no aggregate paren-init
    ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

pdf_document *require_pdf(const Document::Impl &d)
{
    pdf_document *pdf = d.pdf();
    if (!pdf)
        throw Error(QStringLiteral("The document is not a PDF file"));
    return pdf;
}

pdf_write_options write_options(const Document::SaveOptions &options)
{
    pdf_write_options out = pdf_default_write_options;
    out.do_incremental = 0;
    out.do_garbage = std::max(0, std::min(options.garbage, 4));
    // Levels 3 and 4 merge duplicates; deduplicate_objects has done that
    // beforehand by hashing, and MuPDF then only collects and renumbers.
    if (out.do_garbage >= 3 && !options.library_dedup)
        out.do_garbage = 2;
    if (options.compress) {
        out.do_compress = 1;
        out.do_compress_images = 1;
        out.do_compress_fonts = 1;
    }
    return out;
}

QByteArray write_to_memory(fz_context *ctx, pdf_document *doc, const pdf_write_options &options)
{
    fz_buffer *buffer = nullptr;
    fz_output *out = nullptr;
    const Finally drop([&] {
        fz_drop_output(ctx, out);
        fz_drop_buffer(ctx, buffer);
    });
    unsigned char *data = nullptr;
    size_t length = 0;
    guarded(ctx, [&] {
        buffer = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, buffer);
        pdf_write_document(ctx, doc, out, &options);
        fz_close_output(ctx, out);
        length = fz_buffer_storage(ctx, buffer, &data);
    });
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
}

// A number for a content stream: fixed point, no exponent, no trailing zeros.
QByteArray pdf_number(double value)
{
    if (std::abs(value) < 0.00005)
        return "0";
    QByteArray text = QByteArray::number(value, 'f', 4);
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

// Puts `ref` into the page's resources under `category` (Font, XObject), with
// a name that is free there or already names the same object, and writes that
// name into `name`. Plain C: for use inside a guarded block.
void add_resource(fz_context *ctx, pdf_document *doc, pdf_obj *page_obj, pdf_obj *category, pdf_obj *ref,
                  const char *prefix, char (&name)[32])
{
    pdf_obj *resources = pdf_dict_get(ctx, page_obj, PDF_NAME(Resources));
    if (!resources) {
        // Inherited resources are copied into the page, so that what is
        // added here stays off the other pages that share them.
        pdf_obj *inherited = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
        resources = inherited ? pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, inherited)) : pdf_new_dict(ctx, doc, 2);
        pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Resources), resources);
    }
    pdf_obj *dict = pdf_dict_get(ctx, resources, category);
    if (!pdf_is_dict(ctx, dict))
        dict = pdf_dict_put_dict(ctx, resources, category, 2);
    const int num = pdf_to_num(ctx, ref);
    for (int n = 0;; ++n) {
        if (n == 0)
            fz_snprintf(name, sizeof name, "%s%d", prefix, num);
        else
            fz_snprintf(name, sizeof name, "%s%d_%d", prefix, num, n);
        pdf_obj *existing = pdf_dict_gets(ctx, dict, name);
        if (!existing) {
            pdf_dict_puts(ctx, dict, name, ref);
            return;
        }
        if (pdf_is_indirect(ctx, existing) && pdf_to_num(ctx, existing) == num)
            return;
    }
}

// Appends the decoded bytes of `stream` and a newline to `joined`; false when
// the stream cannot be decoded. Plain C: for use inside a guarded block.
bool append_decoded(fz_context *ctx, fz_buffer *joined, pdf_obj *stream)
{
    fz_buffer *part = nullptr;
    bool ok = true;
    fz_var(part);
    fz_try(ctx)
    {
        part = pdf_load_stream(ctx, stream);
        fz_append_buffer(ctx, joined, part);
        fz_append_byte(ctx, joined, '\n');
    }
    fz_always(ctx) fz_drop_buffer(ctx, part);
    fz_catch(ctx) ok = false;
    return ok;
}

// One page of a document being edited: the map from page space (points, origin
// at the top-left of the page's bounds, y down) to the page's own PDF user
// space, and the operations that add content over what the page shows.
class PageEdit
{
public:
    PageEdit(const Document::Impl &d, int index) : ctx(d.ctx()), doc(require_pdf(d))
    {
        try {
            guarded(ctx, [&] {
                page = pdf_load_page(ctx, doc, index);
                fz_rect mediabox;
                fz_matrix ctm;
                pdf_page_transform(ctx, page, &mediabox, &ctm);
                const fz_rect bounds = fz_bound_page(ctx, &page->super);
                to_pdf = fz_concat(fz_translate(bounds.x0, bounds.y0), fz_invert_matrix(ctm));
            });
        } catch (...) {
            // The destructor does not run for a constructor that throws.
            fz_drop_page(ctx, page ? &page->super : nullptr);
            throw;
        }
    }

    ~PageEdit() { fz_drop_page(ctx, page ? &page->super : nullptr); }
    PageEdit(const PageEdit &) = delete;
    PageEdit &operator=(const PageEdit &) = delete;

    // Adds `operators` (a self-contained q … Q group in PDF user space) after
    // the page's content. Content that leaves the graphics state changed (an
    // open q, a stray Q, a cm, clip or colour outside any q … Q) is first
    // wrapped so that nothing of it reaches what is added.
    void append(const QByteArray &operators)
    {
        ContentWrap wrap = wrap_for(current_balance());
        const QByteArray after = wrap.after + operators;
        const QByteArray &before = wrap.before;
        fz_buffer *buffer = nullptr;
        pdf_obj *array = nullptr;
        pdf_obj *stream = nullptr;
        guarded(
            ctx,
            [&] {
                pdf_obj *old = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
                array = pdf_new_array(ctx, doc, 4);
                if (!before.isEmpty()) {
                    buffer = fz_new_buffer_from_copied_data(
                        ctx, reinterpret_cast<const unsigned char *>(before.constData()), size_t(before.size()));
                    stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
                    pdf_array_push(ctx, array, stream);
                    pdf_drop_obj(ctx, stream);
                    stream = nullptr;
                    fz_drop_buffer(ctx, buffer);
                    buffer = nullptr;
                }
                // A new array, so that a contents array shared with other
                // pages is left as it is.
                if (pdf_is_array(ctx, old)) {
                    const int n = pdf_array_len(ctx, old);
                    for (int i = 0; i < n; ++i)
                        pdf_array_push(ctx, array, pdf_array_get(ctx, old, i));
                } else if (pdf_is_stream(ctx, old)) {
                    pdf_array_push(ctx, array, old);
                }
                buffer = fz_new_buffer_from_copied_data(
                    ctx, reinterpret_cast<const unsigned char *>(after.constData()), size_t(after.size()));
                stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
                pdf_array_push(ctx, array, stream);
                pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), array);
            },
            [&] {
                pdf_drop_obj(ctx, stream);
                pdf_drop_obj(ctx, array);
                fz_drop_buffer(ctx, buffer);
            });
    }

    fz_context *const ctx;
    pdf_document *const doc;
    pdf_page *page = nullptr;
    fz_matrix to_pdf = fz_identity;

private:
    // The balance of the page's decoded content as it stands now. Content that
    // cannot be decoded is taken as unbalanced by one level.
    ContentBalance current_balance()
    {
        fz_buffer *joined = nullptr;
        const Finally drop([&] { fz_drop_buffer(ctx, joined); });
        bool unreadable = false;
        unsigned char *data = nullptr;
        size_t length = 0;
        guarded(ctx, [&] {
            joined = fz_new_buffer(ctx, 1024);
            pdf_obj *contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
            const int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
            for (int i = 0; i < n; ++i) {
                pdf_obj *stream = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
                if (pdf_is_stream(ctx, stream) && !append_decoded(ctx, joined, stream))
                    unreadable = true;
            }
            length = fz_buffer_storage(ctx, joined, &data);
        });
        if (unreadable) {
            ContentBalance unknown;
            unknown.clean = false;
            return unknown;
        }
        return scan_content(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(length)));
    }
};

// --- Stamps --------------------------------------------------------------------

void append_hex(QByteArray &out, uint value, int bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = bytes - 1; i >= 0; --i) {
        const uint byte = (value >> (8 * i)) & 0xFF;
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
}

bool finite(double v)
{
    return std::isfinite(v);
}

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

// The font box of an OpenType or TrueType file ('head' table), in thousandths
// of an em; a generous box when the file has none.
std::array<double, 4> font_box(const QByteArray &sfnt)
{
    const quint16 tables = read_u16(sfnt, 4);
    for (quint16 t = 0; t < tables; ++t) {
        const qsizetype record = 12 + qsizetype(t) * 16;
        if (read_u32(sfnt, record) != 0x68656164)  // 'head'
            continue;
        const qsizetype head = qsizetype(read_u32(sfnt, record + 8));
        const double units = read_u16(sfnt, head + 18);
        if (units <= 0)
            break;
        std::array<double, 4> box;
        for (int i = 0; i < 4; ++i)
            box[size_t(i)] = qint16(read_u16(sfnt, head + 36 + 2 * i)) * 1000.0 / units;
        return box;
    }
    return {-1000, -1000, 2000, 2000};
}

// The ToUnicode map of a subset font: each glyph (code = glyph index in the
// subset) to the characters it stands for, as UTF-16.
QByteArray subset_unicode_cmap(const std::map<quint32, QString> &text_of)
{
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /PDFStamp-Glyph-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    QByteArray entries;
    int count = 0;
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
        if (++count == 100)
            flush();
    }
    flush();
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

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

// A PostScript name: letters and digits of the family name.
QByteArray postscript_name(const QString &family)
{
    QByteArray name;
    for (QChar c : family)
        if (c.unicode() < 128 && c.isLetterOrNumber())
            name += char(c.unicode());
    return name.isEmpty() ? QByteArray("Font") : name;
}

// The six capital letters that mark a subset's name, from what it holds.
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

// Adds a Type0 font (Identity-H) over `font` to `doc`: a CIDFontType0 over
// an OpenType CFF file or a CIDFontType2 over a TrueType one, codes being
// glyph indices of the embedded file. Returns a new reference.
pdf_obj *add_cid_font(fz_context *ctx, pdf_document *doc, const EmbeddedFont &font)
{
    fz_buffer *file_buffer = nullptr;
    fz_buffer *cmap_buffer = nullptr;
    pdf_obj *file_dict = nullptr;
    pdf_obj *file_ref = nullptr;
    pdf_obj *cmap_ref = nullptr;
    pdf_obj *descriptor = nullptr;
    pdf_obj *descriptor_ref = nullptr;
    pdf_obj *cid = nullptr;
    pdf_obj *cid_ref = nullptr;
    pdf_obj *type0 = nullptr;
    pdf_obj *type0_ref = nullptr;
    guarded(
        ctx,
        [&] {
            file_buffer = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char *>(font.file.constData()), size_t(font.file.size()));
            file_dict = pdf_new_dict(ctx, doc, 2);
            if (font.cff)
                pdf_dict_put(ctx, file_dict, PDF_NAME(Subtype), PDF_NAME(OpenType));
            else
                pdf_dict_put_int(ctx, file_dict, PDF_NAME(Length1), font.file.size());
            file_ref = pdf_add_stream(ctx, doc, file_buffer, file_dict, 0);
            cmap_buffer = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char *>(font.to_unicode.constData()),
                size_t(font.to_unicode.size()));
            cmap_ref = pdf_add_stream(ctx, doc, cmap_buffer, nullptr, 0);

            descriptor = pdf_new_dict(ctx, doc, 10);
            pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
            pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), font.base_name.constData());
            pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), 4);  // symbolic
            pdf_obj *box = pdf_dict_put_array(ctx, descriptor, PDF_NAME(FontBBox), 4);
            for (double v : font.box)
                pdf_array_push_int(ctx, box, int64_t(std::floor(v + 0.5)));
            pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), 0);
            pdf_dict_put_real(ctx, descriptor, PDF_NAME(Ascent), font.ascent);
            pdf_dict_put_real(ctx, descriptor, PDF_NAME(Descent), font.descent);
            pdf_dict_put_real(ctx, descriptor, PDF_NAME(CapHeight), font.ascent);
            pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), 80);
            pdf_dict_put(ctx, descriptor, font.cff ? PDF_NAME(FontFile3) : PDF_NAME(FontFile2), file_ref);
            descriptor_ref = pdf_add_object(ctx, doc, descriptor);

            cid = pdf_new_dict(ctx, doc, 8);
            pdf_dict_put(ctx, cid, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, cid, PDF_NAME(Subtype), font.cff ? PDF_NAME(CIDFontType0) : PDF_NAME(CIDFontType2));
            pdf_dict_put_name(ctx, cid, PDF_NAME(BaseFont), font.base_name.constData());
            pdf_obj *info = pdf_dict_put_dict(ctx, cid, PDF_NAME(CIDSystemInfo), 3);
            pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
            pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
            pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
            pdf_dict_put(ctx, cid, PDF_NAME(FontDescriptor), descriptor_ref);
            pdf_dict_put_int(ctx, cid, PDF_NAME(DW), 1000);
            pdf_obj *widths = pdf_dict_put_array(ctx, cid, PDF_NAME(W), int(font.widths.size()) * 2);
            for (const auto &[glyph, width] : font.widths) {
                pdf_array_push_int(ctx, widths, glyph);
                pdf_obj *one = pdf_array_push_array(ctx, widths, 1);
                pdf_array_push_real(ctx, one, width);
            }
            if (!font.cff)
                pdf_dict_put(ctx, cid, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
            cid_ref = pdf_add_object(ctx, doc, cid);

            type0 = pdf_new_dict(ctx, doc, 6);
            pdf_dict_put(ctx, type0, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, type0, PDF_NAME(Subtype), PDF_NAME(Type0));
            pdf_dict_put_name(ctx, type0, PDF_NAME(BaseFont), font.base_name.constData());
            pdf_dict_put(ctx, type0, PDF_NAME(Encoding), PDF_NAME(Identity_H));
            pdf_obj *descendants = pdf_dict_put_array(ctx, type0, PDF_NAME(DescendantFonts), 1);
            pdf_array_push(ctx, descendants, cid_ref);
            pdf_dict_put(ctx, type0, PDF_NAME(ToUnicode), cmap_ref);
            type0_ref = pdf_add_object(ctx, doc, type0);
        },
        [&] {
            pdf_drop_obj(ctx, type0);
            pdf_drop_obj(ctx, cid_ref);
            pdf_drop_obj(ctx, cid);
            pdf_drop_obj(ctx, descriptor_ref);
            pdf_drop_obj(ctx, descriptor);
            pdf_drop_obj(ctx, cmap_ref);
            pdf_drop_obj(ctx, file_ref);
            pdf_drop_obj(ctx, file_dict);
            fz_drop_buffer(ctx, cmap_buffer);
            fz_drop_buffer(ctx, file_buffer);
        });
    return type0_ref;
}

// The fonts of one stamp as written: the PDF font and the code of each glyph.
struct WrittenFont
{
    pdf_obj *ref = nullptr;
    char name[32] = {};
    bool helvetica = false;
    QHash<quint32, quint32> code;  // layout glyph -> code in the content stream
};

// MuPDF 1.21 writes the trailer's /Encrypt reference with the number the
// encryption dictionary had before its write renumbered the objects, so a
// collected save of an encrypted document points at the wrong object (or at
// none) and every string and stream in it becomes unreadable. Held directly
// in the trailer, the dictionary has no number to lose; the trailer is never
// encrypted, so the dictionary stays readable there.
void keep_encryption_direct(fz_context *ctx, pdf_document *doc)
{
    pdf_obj *copy = nullptr;
    guarded(
        ctx,
        [&] {
            pdf_obj *trailer = pdf_trailer(ctx, doc);
            pdf_obj *encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
            if (pdf_is_indirect(ctx, encrypt) && pdf_is_dict(ctx, encrypt)) {
                copy = pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, encrypt));
                pdf_dict_put(ctx, trailer, PDF_NAME(Encrypt), copy);
            }
        },
        [&] { pdf_drop_obj(ctx, copy); });
}

} // namespace

QByteArray Document::serialize() const
{
    return write_to_memory(d->ctx(), require_pdf(*d), pdf_default_write_options);
}

void Document::insert_text(int index, QPointF baseline, const QString &text, double size)
{
    if (!finite(baseline.x()) || !finite(baseline.y()) || !finite(size))
        throw Error(QStringLiteral("The text's position or size is not a number"));

    const StampLayout layout = layout_stamp(text, size);
    if (!layout.missing.isEmpty())
        throw Error(QStringLiteral("No font available for the character U+%1")
                        .arg(QString::number(layout.missing.first(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));

    PageEdit edit(*d, index);
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    std::map<int, WrittenFont> fonts;
    fz_font *helvetica = nullptr;
    const Finally drop_fonts([&] {
        for (auto &[font, written] : fonts)
            pdf_drop_obj(ctx, written.ref);
        fz_drop_font(ctx, helvetica);
    });

    std::map<int, QSet<quint32>> glyphs_of;
    for (const StampRun &run : layout.runs)
        for (const StampGlyph &glyph : run.glyphs)
            glyphs_of[run.font].insert(glyph.id);
    for (const auto &[font, glyphs] : glyphs_of) {
        WrittenFont &written = fonts[font];
        const StampFont &info = stamp_font(font);
        if (info.helvetica) {
            // The base-14 face, unembedded, in WinAnsi: codes are the characters'.
            written.helvetica = true;
            guarded(ctx, [&] {
                helvetica = fz_new_base14_font(ctx, "Helvetica");
                written.ref = pdf_add_simple_font(ctx, doc, helvetica, PDF_SIMPLE_ENCODING_LATIN);
            });
        } else {
            const FontSubset subset = subset_stamp_font(font, glyphs);
            EmbeddedFont embedded;
            embedded.file = subset.data;
            embedded.cff = info.cff;
            embedded.base_name = subset_tag(subset.data) + '+' + postscript_name(info.name);
            embedded.box = font_box(subset.data);
            embedded.ascent = info.ascent * 1000;
            embedded.descent = -info.descent * 1000;
            std::map<quint32, QString> text_of;
            std::map<quint32, double> width_of;
            for (const StampRun &run : layout.runs) {
                if (run.font != font)
                    continue;
                for (const StampGlyph &glyph : run.glyphs) {
                    const quint32 code = subset.glyph.value(glyph.id);
                    width_of[code] = size > 0 ? glyph.advance / size * 1000 : 0;
                    // A glyph that shows different texts keeps the first.
                    if (!glyph.text.isEmpty() && text_of[code].isEmpty())
                        text_of[code] = glyph.text;
                }
            }
            for (const auto &[code, width] : width_of)
                embedded.widths.emplace_back(code, width);
            embedded.to_unicode = subset_unicode_cmap(text_of);
            written.code = subset.glyph;
            written.ref = add_cid_font(ctx, doc, embedded);
        }
        guarded(ctx, [&] { add_resource(ctx, doc, edit.page->obj, PDF_NAME(Font), written.ref, "StampF", written.name); });
    }

    // Text space to page space: the baseline starts at the point, glyphs
    // upright as the page is shown (y up in text space, down in page space).
    // Each glyph goes where the layout put it: a new position (Td) wherever
    // the reader's own advance (the font's widths) would not take it there.
    const fz_matrix text_matrix =
        fz_concat(fz_make_matrix(1, 0, 0, -1, float(baseline.x()), float(baseline.y())), edit.to_pdf);
    QByteArray ops = "q\nBT\n0 g\n" + pdf_matrix(text_matrix) + " Tm\n";
    QPointF line(0, 0);
    QPointF pen(0, 0);
    bool open = false;
    for (const StampRun &run : layout.runs) {
        const WrittenFont &written = fonts.at(run.font);
        if (open)
            ops += "> Tj\n";
        open = false;
        ops += '/' + QByteArray(written.name) + ' ' + pdf_number(size) + " Tf\n";
        for (const StampGlyph &glyph : run.glyphs) {
            const QPointF target(glyph.origin.x(), -glyph.origin.y());
            if (!open || std::abs(target.x() - pen.x()) > 0.0005 || std::abs(target.y() - pen.y()) > 0.0005) {
                if (open)
                    ops += "> Tj\n";
                ops += pdf_number(target.x() - line.x()) + ' ' + pdf_number(target.y() - line.y()) + " Td <";
                open = true;
                line = pen = target;
            }
            if (written.helvetica) {
                const QList<uint> c = glyph.text.toUcs4();
                append_hex(ops, uint(std::max(0, fz_windows_1252_from_unicode(c.isEmpty() ? 32 : int(c[0])))), 1);
            } else {
                append_hex(ops, written.code.value(glyph.id), 2);
            }
            pen.rx() += glyph.advance;
        }
    }
    if (open)
        ops += "> Tj\n";
    ops += "ET\nQ\n";
    edit.append(ops);
}

void Document::insert_image(int index, const QRectF &rect, const QByteArray &png)
{
    if (!finite(rect.x()) || !finite(rect.y()) || !finite(rect.width()) || !finite(rect.height()))
        throw Error(QStringLiteral("The image's rectangle is not a number"));

    PageEdit edit(*d, index);
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    fz_buffer *buffer = nullptr;
    fz_image *image = nullptr;
    pdf_obj *ref = nullptr;
    char name[32] = {};
    guarded(
        ctx,
        [&] {
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(png.constData()),
                                                    size_t(png.size()));
            image = fz_new_image_from_buffer(ctx, buffer);
            // An image with alpha goes in with its alpha as a soft mask.
            ref = pdf_add_image(ctx, doc, image);
            add_resource(ctx, doc, edit.page->obj, PDF_NAME(XObject), ref, "StampIm", name);
        },
        [&] {
            pdf_drop_obj(ctx, ref);
            fz_drop_image(ctx, image);
            fz_drop_buffer(ctx, buffer);
        });

    // The image's unit square (y up) onto the rectangle (page space, y down).
    const fz_matrix placement =
        fz_concat(fz_make_matrix(float(rect.width()), 0, 0, float(-rect.height()), float(rect.x()),
                                 float(rect.y() + rect.height())),
                  edit.to_pdf);
    edit.append("q\n" + pdf_matrix(placement) + " cm\n/" + QByteArray(name) + " Do\nQ\n");
}

void Document::save(const QString &path, const SaveOptions &options) const
{
    fz_context *ctx = d->ctx();
    pdf_document *doc = require_pdf(*d);
    keep_encryption_direct(ctx, doc);
    if (options.garbage >= 3 && !options.library_dedup)
        deduplicate_objects(ctx, doc);
    const pdf_write_options write = write_options(options);
    const QByteArray native = QFile::encodeName(path);
    guarded(ctx, [&] { pdf_save_document(ctx, doc, native.constData(), &write); });
}

QByteArray Document::save_to_memory(const SaveOptions &options) const
{
    pdf_document *doc = require_pdf(*d);
    keep_encryption_direct(d->ctx(), doc);
    if (options.garbage >= 3 && !options.library_dedup)
        deduplicate_objects(d->ctx(), doc);
    return write_to_memory(d->ctx(), doc, write_options(options));
}

} // namespace engine
