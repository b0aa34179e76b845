// Editing and writing documents: the stamps and signatures that saving writes
// into the pages, and the whole-file writers.

#include "engine/content_scan.h"
#include "engine/dedup.h"
#include "engine/mupdf_guard.h"

#include <mupdf/ucdn.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstring>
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

// --- Fonts for stamps -------------------------------------------------------

enum class FontKind { helvetica, cjk, embedded };

// One font a stamp uses. Plain data: lives through guarded blocks.
struct FontSlot
{
    FontKind kind = FontKind::helvetica;
    int ordering = 0;                     // cjk: FZ_ADOBE_*
    const unsigned char *data = nullptr;  // embedded: the built-in font file
    fz_font *font = nullptr;
    pdf_obj *ref = nullptr;
    bool used = false;
    char name[32] = {};
};

constexpr int max_font_slots = 16;

bool is_c1_control(uint c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_cjk(uint c)
{
    switch (ucdn_get_script(c)) {
    case UCDN_SCRIPT_HAN:
    case UCDN_SCRIPT_HIRAGANA:
    case UCDN_SCRIPT_KATAKANA:
    case UCDN_SCRIPT_HANGUL:
    case UCDN_SCRIPT_BOPOMOFO:
        return true;
    default:
        break;
    }
    // CJK punctuation, enclosed and compatibility forms, full-width forms.
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3200 && c <= 0x33FF) || (c >= 0xFE30 && c <= 0xFE4F)
           || (c >= 0xFF00 && c <= 0xFFEF);
}

// The Adobe collection for the CJK characters of one stamp: Japanese when it
// has kana, Korean when it has Hangul, simplified Chinese otherwise.
int cjk_ordering(const QList<uint> &text)
{
    for (uint c : text) {
        const int script = ucdn_get_script(c);
        if (script == UCDN_SCRIPT_HIRAGANA || script == UCDN_SCRIPT_KATAKANA)
            return FZ_ADOBE_JAPAN;
    }
    for (uint c : text)
        if (ucdn_get_script(c) == UCDN_SCRIPT_HANGUL)
            return FZ_ADOBE_KOREA;
    return FZ_ADOBE_GB;
}

// A ToUnicode map for the UTF-16 encoded CJK fonts: every code of the Basic
// Multilingual Plane stands for itself.
QByteArray utf16_to_unicode_cmap()
{
    QList<int> highs;
    for (int high = 0; high <= 0xFF; ++high)
        if (high < 0xD8 || high > 0xDF)
            highs << high;
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Stamp-UTF16-UCS def\n/CMapType 2 def\n"
                      "3 begincodespacerange\n<0000> <D7FF>\n<D800DC00> <DBFFDFFF>\n<E000> <FFFF>\n"
                      "endcodespacerange\n";
    for (qsizetype start = 0; start < highs.size(); start += 100) {
        const qsizetype count = std::min<qsizetype>(100, highs.size() - start);
        cmap += QByteArray::number(count) + " beginbfrange\n";
        for (qsizetype i = start; i < start + count; ++i) {
            const QByteArray high = QByteArray::number(highs[i], 16).rightJustified(2, '0').toUpper();
            cmap += '<' + high + "00> <" + high + "FF> <" + high + "00>\n";
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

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

// The order in which a stamp's characters are laid out left to right: the
// Unicode bidirectional algorithm's visual order on a left-to-right line, as
// the page view draws the text (Hebrew and Arabic runs reversed).
void bidi_levels(fz_context *ctx, const uint32_t *text, size_t length, int *levels)
{
    struct Target
    {
        const uint32_t *text;
        int *levels;
    } target{text, levels};
    fz_bidi_direction base = FZ_BIDI_LTR;
    fz_bidi_fragment_text(
        ctx, text, length, &base,
        [](const uint32_t *fragment, size_t fragment_length, int level, int, void *arg) {
            auto *t = static_cast<Target *>(arg);
            for (size_t i = 0; i < fragment_length; ++i)
                t->levels[(fragment - t->text) + ptrdiff_t(i)] = level;
        },
        &target, 0);
}

std::vector<int> visual_order(const std::vector<int> &levels)
{
    const int n = int(levels.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    int highest = 0;
    int lowest_odd = 1 << 20;
    for (int level : levels) {
        highest = std::max(highest, level);
        if (level % 2)
            lowest_odd = std::min(lowest_odd, level);
    }
    for (int level = highest; level >= lowest_odd; --level) {
        for (int i = 0; i < n;) {
            if (levels[size_t(order[size_t(i)])] < level) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && levels[size_t(order[size_t(j)])] >= level)
                ++j;
            std::reverse(order.begin() + i, order.begin() + j);
            i = j;
        }
    }
    return order;
}

// Marks the ToUnicode maps this program writes for embedded fonts.
const char unicode_map_name[] = "/PDFStamp-Glyph-UCS";

bool is_presentation_form(uint32_t c)
{
    return (c >= 0xFB00 && c <= 0xFEFF) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// The ToUnicode map of an embedded font, whose codes are its glyph ids: each
// glyph that the font's character map reaches, as UTF-16 (surrogate pairs past
// the Basic Multilingual Plane). Where characters share a glyph, a
// presentation form or private character gives way to the character it shows,
// and otherwise the highest code point is taken.
QByteArray glyph_to_unicode_cmap(fz_context *ctx, fz_font *font)
{
    auto face = static_cast<FT_Face>(fz_font_ft_face(ctx, font));
    std::vector<uint32_t> table(size_t(face ? face->num_glyphs : 0), 0);
    if (face) {
        fz_lock(ctx, FZ_LOCK_FREETYPE);
        FT_UInt gid = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) {
            if (gid >= table.size())
                continue;
            uint32_t &current = table[gid];
            const auto candidate = uint32_t(c);
            if (current == 0 || (is_presentation_form(current) && !is_presentation_form(candidate))
                || (is_presentation_form(current) == is_presentation_form(candidate) && candidate > current))
                current = candidate;
        }
        fz_unlock(ctx, FZ_LOCK_FREETYPE);
    }
    QByteArray entries;
    int count = 0;
    QByteArray cmap = QByteArray("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                                 "/CMapName ")
                      + unicode_map_name
                      + " def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto flush = [&] {
        if (count == 0)
            return;
        cmap += QByteArray::number(count) + " beginbfchar\n" + entries + "endbfchar\n";
        entries.clear();
        count = 0;
    };
    for (size_t gid = 1; gid < table.size() && gid <= 0xFFFF; ++gid) {
        const uint32_t c = table[gid];
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            continue;
        entries += '<';
        append_hex(entries, uint(gid), 2);
        entries += "> <";
        if (c < 0x10000) {
            append_hex(entries, c, 2);
        } else {
            append_hex(entries, 0xD800 + ((c - 0x10000) >> 10), 2);
            append_hex(entries, 0xDC00 + ((c - 0x10000) & 0x3FF), 2);
        }
        entries += ">\n";
        if (++count == 100)
            flush();
    }
    flush();
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// Gives the embedded font `ref` this program's ToUnicode map unless it has it
// already. MuPDF's own writes characters past the Basic Multilingual Plane
// wrongly and prefers presentation forms.
void ensure_glyph_unicode_map(fz_context *ctx, pdf_document *doc, pdf_obj *ref, fz_font *font)
{
    fz_buffer *existing = nullptr;
    const Finally drop_existing([&] { fz_drop_buffer(ctx, existing); });
    bool ours = false;
    guarded(ctx, [&] {
        pdf_obj *map = pdf_dict_get(ctx, ref, PDF_NAME(ToUnicode));
        if (pdf_is_stream(ctx, map)) {
            existing = pdf_load_stream(ctx, map);
            unsigned char *data = nullptr;
            const size_t length = fz_buffer_storage(ctx, existing, &data);
            const size_t marker = sizeof unicode_map_name - 1;
            for (size_t i = 0; !ours && i + marker <= length && i < 512; ++i)
                ours = std::memcmp(data + i, unicode_map_name, marker) == 0;
        }
    });
    if (ours)
        return;
    const QByteArray cmap = glyph_to_unicode_cmap(ctx, font);
    fz_buffer *buffer = nullptr;
    pdf_obj *stream = nullptr;
    guarded(
        ctx,
        [&] {
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(cmap.constData()),
                                                    size_t(cmap.size()));
            stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
            pdf_dict_put(ctx, ref, PDF_NAME(ToUnicode), stream);
        },
        [&] {
            pdf_drop_obj(ctx, stream);
            fz_drop_buffer(ctx, buffer);
        });
}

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

    QList<uint> chars = text.toUcs4();
    for (uint &c : chars)
        if (c == '\t')
            c = ' ';  // a tab shows as a space on screen, and Helvetica has no tab
    const qsizetype n = chars.size();
    std::vector<int> slot_of(size_t(n), -1);
    std::vector<uint> code_of(size_t(n), 0);
    const int ordering = cjk_ordering(chars);
    bool any_cjk = false;
    for (uint c : chars)
        any_cjk = any_cjk || is_cjk(c);
    const QByteArray to_unicode = any_cjk ? utf16_to_unicode_cmap() : QByteArray();

    PageEdit edit(*d, index);
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    FontSlot fonts[max_font_slots];
    int slot_count = 0;
    fz_buffer *cmap_buffer = nullptr;
    pdf_obj *cmap_stream = nullptr;
    const Finally drop_fonts([&] {
        for (int i = 0; i < slot_count; ++i) {
            pdf_drop_obj(ctx, fonts[i].ref);
            fz_drop_font(ctx, fonts[i].font);
        }
        pdf_drop_obj(ctx, cmap_stream);
        fz_drop_buffer(ctx, cmap_buffer);
    });
    std::vector<int> levels(size_t(n), 0);
    static_assert(sizeof(uint) == sizeof(uint32_t));

    guarded(ctx, [&] {
        if (n > 0)
            bidi_levels(ctx, reinterpret_cast<const uint32_t *>(chars.constData()), size_t(n), levels.data());

        // The slot of a font, made on first use; -1 when all are taken.
        auto slot_for = [&](FontKind kind, int order, const unsigned char *data, int length,
                            int subfont) -> int {
            for (int i = 0; i < slot_count; ++i)
                if (fonts[i].kind == kind && fonts[i].ordering == order && fonts[i].data == data)
                    return i;
            if (slot_count == max_font_slots)
                return -1;
            FontSlot &slot = fonts[slot_count];
            slot.kind = kind;
            slot.ordering = order;
            slot.data = data;
            if (kind == FontKind::helvetica)
                slot.font = fz_new_base14_font(ctx, "Helvetica");
            else if (kind == FontKind::cjk)
                slot.font = fz_new_cjk_font(ctx, order);
            else
                slot.font = fz_new_font_from_memory(ctx, nullptr, data, length, subfont, 0);
            return slot_count++;
        };

        for (qsizetype i = 0; i < n; ++i) {
            const uint c = chars.at(i);
            const int winansi = is_c1_control(c) ? -1 : fz_windows_1252_from_unicode(int(c));
            if (winansi > 0) {
                slot_of[size_t(i)] = slot_for(FontKind::helvetica, 0, nullptr, 0, 0);
                code_of[size_t(i)] = uint(winansi);
            } else if (is_cjk(c)) {
                slot_of[size_t(i)] = slot_for(FontKind::cjk, ordering, nullptr, 0, 0);
                code_of[size_t(i)] = c;
            } else if (!is_c1_control(c)) {
                // MuPDF's Noto fonts: the one for the character's script,
                // then the general Latin/Greek/Cyrillic one and the
                // symbol, mathematics and emoji fonts.
                const unsigned char *candidates[6] = {};
                int lengths[6] = {};
                int subfonts[6] = {};
                int script = ucdn_get_script(c);
                if (script == UCDN_SCRIPT_COMMON || script == UCDN_SCRIPT_INHERITED
                    || script == UCDN_SCRIPT_UNKNOWN)
                    script = UCDN_SCRIPT_LATIN;
                candidates[0] = fz_lookup_noto_font(ctx, script, 0, &lengths[0], &subfonts[0]);
                candidates[1] = fz_lookup_noto_font(ctx, UCDN_SCRIPT_LATIN, 0, &lengths[1], &subfonts[1]);
                candidates[2] = fz_lookup_noto_symbol1_font(ctx, &lengths[2]);
                candidates[3] = fz_lookup_noto_symbol2_font(ctx, &lengths[3]);
                candidates[4] = fz_lookup_noto_math_font(ctx, &lengths[4]);
                candidates[5] = fz_lookup_noto_emoji_font(ctx, &lengths[5]);
                for (int k = 0; k < 6 && slot_of[size_t(i)] < 0; ++k) {
                    if (!candidates[k])
                        continue;
                    const int slot = slot_for(FontKind::embedded, 0, candidates[k], lengths[k], subfonts[k]);
                    if (slot < 0)
                        break;
                    const int gid = fz_encode_character(ctx, fonts[slot].font, int(c));
                    if (gid > 0) {
                        slot_of[size_t(i)] = slot;
                        code_of[size_t(i)] = uint(gid);
                    }
                }
            }
            if (slot_of[size_t(i)] < 0) {
                char message[80];
                std::snprintf(message, sizeof message, "No font available for the character U+%04X", c);
                fz_throw(ctx, FZ_ERROR_GENERIC, "%s", message);
            }
            fonts[slot_of[size_t(i)]].used = true;
        }

        for (int i = 0; i < slot_count; ++i) {
            FontSlot &slot = fonts[i];
            if (!slot.used)
                continue;
            if (slot.kind == FontKind::helvetica) {
                slot.ref = pdf_add_simple_font(ctx, doc, slot.font, PDF_SIMPLE_ENCODING_LATIN);
            } else if (slot.kind == FontKind::cjk) {
                slot.ref = pdf_add_cjk_font(ctx, doc, slot.font, slot.ordering, 0, 0);
                if (!pdf_dict_get(ctx, slot.ref, PDF_NAME(ToUnicode))) {
                    cmap_buffer = fz_new_buffer_from_copied_data(
                        ctx, reinterpret_cast<const unsigned char *>(to_unicode.constData()),
                        size_t(to_unicode.size()));
                    cmap_stream = pdf_add_stream(ctx, doc, cmap_buffer, nullptr, 0);
                    pdf_dict_put(ctx, slot.ref, PDF_NAME(ToUnicode), cmap_stream);
                }
            } else {
                slot.ref = pdf_add_cid_font(ctx, doc, slot.font);
            }
            add_resource(ctx, doc, edit.page->obj, PDF_NAME(Font), slot.ref, "StampF", slot.name);
        }
    });
    for (int i = 0; i < slot_count; ++i)
        if (fonts[i].used && fonts[i].kind == FontKind::embedded)
            ensure_glyph_unicode_map(ctx, doc, fonts[i].ref, fonts[i].font);

    // Text space to page space: the baseline starts at the point, glyphs
    // upright as the page is shown (y up in text space, down in page space).
    const fz_matrix text_matrix =
        fz_concat(fz_make_matrix(1, 0, 0, -1, float(baseline.x()), float(baseline.y())), edit.to_pdf);
    QByteArray ops = "q\nBT\n0 g\n" + pdf_matrix(text_matrix) + " Tm\n";
    const std::vector<int> order = visual_order(levels);
    for (qsizetype v = 0; v < n;) {
        const int slot = slot_of[size_t(order[size_t(v)])];
        ops += '/';
        ops += fonts[slot].name;
        ops += ' ' + pdf_number(size) + " Tf <";
        for (; v < n && slot_of[size_t(order[size_t(v)])] == slot; ++v) {
            const uint code = code_of[size_t(order[size_t(v)])];
            if (fonts[slot].kind == FontKind::helvetica) {
                append_hex(ops, code, 1);
            } else if (fonts[slot].kind == FontKind::embedded) {
                append_hex(ops, code, 2);
            } else if (code < 0x10000) {
                append_hex(ops, code, 2);
            } else {
                const uint beyond = code - 0x10000;
                append_hex(ops, 0xD800 + (beyond >> 10), 2);
                append_hex(ops, 0xDC00 + (beyond & 0x3FF), 2);
            }
        }
        ops += "> Tj\n";
    }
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
