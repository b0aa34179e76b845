/*
 * Lays out a line of stamp text as positioned glyphs and cuts the fonts it used down to what a PDF
 * must embed. Layout gives each character a font and a bidi level, groups neighbours that share
 * both into segments, puts the segments in visual order and turns each into glyphs, all moving one
 * shared pen. Fonts are known by their index in a registry that belongs to the process and only
 * grows; index 0 is Helvetica, entered by the first layout. Asking for a font's details or a
 * subset therefore works only with an index that a layout has already registered. Helvetica goes
 * through FreeType without shaping, the other fonts through HarfBuzz.
 */
#include "engine/stamp_layout.h"

#include "engine/mupdf_guard.h"

#include <mupdf/ucdn.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// MuPDF's build carries these sans faces, but its own lookups only hand out
// the serif ones; the program takes the sans ones directly.
#define PDFSTAMP_BUILTIN_FONT(name)                                                                         \
    extern "C" const unsigned char _binary_resources_fonts_##name##_start[];                                \
    extern "C" const unsigned char _binary_resources_fonts_##name##_end[];
// Each use declares the symbols at the start and end of a font's bytes; PDFSTAMP_FONT_DATA takes
// their difference as the length.
PDFSTAMP_BUILTIN_FONT(noto_NotoSans_Regular_otf)
PDFSTAMP_BUILTIN_FONT(noto_NotoSansArabic_Regular_otf)
PDFSTAMP_BUILTIN_FONT(noto_NotoSansHebrew_Regular_otf)
PDFSTAMP_BUILTIN_FONT(noto_NotoSansDevanagari_Regular_otf)
PDFSTAMP_BUILTIN_FONT(noto_NotoSansThai_Regular_otf)
PDFSTAMP_BUILTIN_FONT(droid_DroidSansFallbackFull_ttf)
PDFSTAMP_BUILTIN_FONT(droid_DroidSansFallback_ttf)
#undef PDFSTAMP_BUILTIN_FONT

#define PDFSTAMP_FONT_DATA(name)                                                                            \
    FontData                                                                                                \
    {                                                                                                       \
        _binary_resources_fonts_##name##_start,                                                             \
            int(_binary_resources_fonts_##name##_end - _binary_resources_fonts_##name##_start), 0           \
    }

namespace engine {

namespace {

// A view of font bytes that it does not own. A null `data` stands for "no such face", which
// choose_font skips.
struct FontData
{
    const unsigned char *data = nullptr;
    int length = 0;
    // Which face to take when the file is a collection; together with the data's address it
    // identifies a font in the registry.
    int subfont = 0;
};

// A registered font: its file, and HarfBuzz's (or, for the bare CFF of
// Helvetica, FreeType's) view of it. Registered fonts live as long as the
// process, like the data they view.
struct FontEntry
{
    FontData file;
    // Its `data` is a view of `file`, not a copy.
    StampFont info;
    // Set together with `font` for every entry but Helvetica, which has `ft` instead;
    // nominal_glyph tells the two kinds apart by `ft`.
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
    FT_Face ft = nullptr;
    // Divisor from font units to ems: 500 units at 1000 per em and size 12 come to 6.
    double units_per_em = 1000;
};

// Entries are appended and never removed or moved, so an index handed out once keeps naming the
// same font.
struct Registry
{
    // Guards `entries` and `freetype`. A layout holds it from choosing fonts to the last glyph.
    std::mutex mutex;
    // Held by pointer, so that a reference to an entry outlives the vector's reallocation;
    // stamp_font returns such a reference after unlocking.
    std::vector<std::unique_ptr<FontEntry>> entries;
    FT_Library freetype = nullptr;
};

Registry &registry()
{
    static Registry *r = new Registry;  // never destroyed: fonts outlive every user
    return *r;
}

// Holds because layout_stamp registers Helvetica while the registry is still empty, and throws if
// it gets another index.
constexpr int helvetica_font = 0;

// The index of the font over `file`, registering it on first use; -1 when the
// file cannot be read as a font. Call with the registry locked.
int font_index(Registry &r, const FontData &file, bool helvetica)
{
    // Fonts are compared by address and subfont, not by content. choose_font offers the same faces
    // again for character after character, and this is what keeps each from being registered
    // twice.
    for (size_t i = 0; i < r.entries.size(); ++i)
        if (r.entries[i]->file.data == file.data && r.entries[i]->file.subfont == file.subfont)
            return int(i);
    auto entry = std::make_unique<FontEntry>();
    entry->file = file;
    // fromRawData does not copy, so the bytes must stay in place as long as anyone uses this
    // array.
    entry->info.data = QByteArray::fromRawData(reinterpret_cast<const char *>(file.data), file.length);
    entry->info.helvetica = helvetica;
    if (helvetica) {
        // A bare CFF file, which HarfBuzz does not read; Helvetica's runs need
        // no shaping (one glyph per character, as a PDF simple font shows
        // them), so FreeType's character map and advances serve.
        if (!r.freetype && FT_Init_FreeType(&r.freetype) != 0)
            return -1;
        if (FT_New_Memory_Face(r.freetype, file.data, file.length, 0, &entry->ft) != 0)
            return -1;
        // Makes FT_Get_Char_Index take Unicode code points, as nominal_glyph and helvetica_run
        // pass them.
        FT_Select_Charmap(entry->ft, FT_ENCODING_UNICODE);
        entry->units_per_em = entry->ft->units_per_EM ? entry->ft->units_per_EM : 1000;
        entry->info.name = QString::fromLatin1(entry->ft->family_name);
        entry->info.cff = true;
        // Ascent and descent are kept as fractions of an em, both positive downwards and upwards
        // from the baseline: a descender of -200 at 1000 units per em becomes 0.2.
        entry->info.ascent = entry->ft->ascender / entry->units_per_em;
        entry->info.descent = -entry->ft->descender / entry->units_per_em;
    } else {
        // The blob only views the bytes and has nothing to free. The face takes its own reference,
        // so this one can be dropped at once.
        hb_blob_t *blob = hb_blob_create(reinterpret_cast<const char *>(file.data), unsigned(file.length),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        entry->face = hb_face_create(blob, unsigned(file.subfont));
        hb_blob_destroy(blob);
        // HarfBuzz reports no error for data it cannot read but returns an empty face, so the
        // glyph count is the test.
        if (hb_face_get_glyph_count(entry->face) == 0) {
            hb_face_destroy(entry->face);
            return -1;
        }
        entry->font = hb_font_create(entry->face);
        hb_font_make_immutable(entry->font);
        entry->units_per_em = hb_face_get_upem(entry->face);
        // Zeroed, with one byte held back from `length`, so that the name ends in a null byte even
        // when it is cut to fit.
        char name[128] = {};
        unsigned length = sizeof name - 1;
        hb_ot_name_get_utf8(entry->face, HB_OT_NAME_ID_FONT_FAMILY, HB_LANGUAGE_INVALID, &length, name);
        entry->info.name = QString::fromUtf8(name);
        // A font without the table gives an empty blob, which must be released all the same.
        hb_blob_t *cff = hb_face_reference_table(entry->face, HB_TAG('C', 'F', 'F', ' '));
        entry->info.cff = hb_blob_get_length(cff) > 0;
        hb_blob_destroy(cff);
        hb_font_extents_t extents{};
        if (hb_font_get_h_extents(entry->font, &extents)) {
            entry->info.ascent = extents.ascender / entry->units_per_em;
            entry->info.descent = -extents.descender / entry->units_per_em;
        } else {
            entry->info.ascent = 0.8;
            entry->info.descent = 0.2;
        }
    }
    // Reached only when the font could be read: a failure above returns before anything is added,
    // so no index ever points at a half-made entry.
    r.entries.push_back(std::move(entry));
    return int(r.entries.size() - 1);
}

// The glyph the font's character map gives for `c`, without shaping. Glyph 0 is the "not defined"
// glyph, so 0 means the font lacks the character.
quint32 nominal_glyph(const FontEntry &entry, uint c)
{
    if (entry.ft)
        return FT_Get_Char_Index(entry.ft, c);
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(entry.font, c, &glyph) ? glyph : 0;
}

bool is_control(uint c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Script alone would miss characters that several scripts share: the ideographic comma U+3001
// counts as common, and only the ranges below bring it to the CJK faces first.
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

// The built-in sans face for a script, where the library has one.
FontData sans_face(int script)
{
    // Characters of no particular script are tried in the Latin face. A script without a sans face
    // gets an empty FontData, which choose_font passes over.
    switch (script) {
    case UCDN_SCRIPT_LATIN:
    case UCDN_SCRIPT_GREEK:
    case UCDN_SCRIPT_CYRILLIC:
    case UCDN_SCRIPT_COMMON:
    case UCDN_SCRIPT_INHERITED:
    case UCDN_SCRIPT_UNKNOWN:
        return PDFSTAMP_FONT_DATA(noto_NotoSans_Regular_otf);
    case UCDN_SCRIPT_ARABIC:
        return PDFSTAMP_FONT_DATA(noto_NotoSansArabic_Regular_otf);
    case UCDN_SCRIPT_HEBREW:
        return PDFSTAMP_FONT_DATA(noto_NotoSansHebrew_Regular_otf);
    case UCDN_SCRIPT_DEVANAGARI:
        return PDFSTAMP_FONT_DATA(noto_NotoSansDevanagari_Regular_otf);
    case UCDN_SCRIPT_THAI:
        return PDFSTAMP_FONT_DATA(noto_NotoSansThai_Regular_otf);
    default:
        return {};
    }
}

// The sans CJK faces: the full one for Chinese and Japanese, the other for
// Hangul, which the full one lacks.
std::array<FontData, 2> cjk_sans_faces()
{
    return {PDFSTAMP_FONT_DATA(droid_DroidSansFallbackFull_ttf), PDFSTAMP_FONT_DATA(droid_DroidSansFallback_ttf)};
}

// The font for character `c`, or -1. `previous` is the font of the character
// before it (-1 for none): a mark or a neutral character stays with it where
// it can. Call with the registry locked.
int choose_font(Registry &r, fz_context *ctx, uint c, int previous)
{
    // Whatever Windows-1252 can encode goes to Helvetica, whatever the font before it: "é" does,
    // "ł" does not and goes on to the candidates. Control characters are kept out first, because
    // the low ones would pass the conversion, and end up as missing.
    const int winansi = is_control(c) ? -1 : fz_windows_1252_from_unicode(int(c));
    if (winansi > 0)
        return helvetica_font;
    if (is_control(c))
        return -1;
    const int script = ucdn_get_script(c);
    const bool neutral =
        script == UCDN_SCRIPT_COMMON || script == UCDN_SCRIPT_INHERITED || script == UCDN_SCRIPT_UNKNOWN;

    // In order of preference, since the first face with a glyph wins. The same face may be listed
    // more than once; font_index then just returns its existing index.
    std::vector<FontData> candidates;
    // Keeping a combining mark in its base letter's font keeps both in one segment, so that
    // HarfBuzz can place the mark. The comparison leaves out both "none" and Helvetica.
    if (neutral && previous > helvetica_font)
        candidates.push_back(r.entries[size_t(previous)]->file);
    if (is_cjk(c))
        for (const FontData &face : cjk_sans_faces())
            candidates.push_back(face);
    candidates.push_back(sans_face(script));
    FontData data;
    // MuPDF's own choice for the script comes after the sans face, so it serves mainly scripts
    // that sans_face has nothing for.
    data.data = fz_lookup_noto_font(ctx, script, 0, &data.length, &data.subfont);
    candidates.push_back(data);
    for (int s : {UCDN_SCRIPT_LATIN, UCDN_SCRIPT_ARABIC, UCDN_SCRIPT_HEBREW, UCDN_SCRIPT_DEVANAGARI,
                  UCDN_SCRIPT_THAI})
        candidates.push_back(sans_face(s));
    for (auto lookup : {fz_lookup_noto_symbol1_font, fz_lookup_noto_symbol2_font, fz_lookup_noto_math_font,
                        fz_lookup_noto_emoji_font}) {
        FontData more;
        more.data = lookup(ctx, &more.length);
        candidates.push_back(more);
    }
    for (const FontData &face : cjk_sans_faces())
        candidates.push_back(face);
    // The library's CJK collection; its first face, which the view can load.
    FontData collection;
    collection.data = fz_lookup_cjk_font(ctx, FZ_ADOBE_JAPAN, &collection.length, &collection.subfont);
    if (collection.subfont == 0)
        candidates.push_back(collection);

    // A candidate is registered as soon as it is tried, even if it turns out to lack the
    // character, so the registry may hold fonts that no layout uses.
    for (const FontData &candidate : candidates) {
        if (!candidate.data || candidate.length <= 0)
            continue;
        const int index = font_index(r, candidate, false);
        if (index >= 0 && nominal_glyph(*r.entries[size_t(index)], c) != 0)
            return index;
    }
    return -1;
}

// Bidi embedding levels of `text` on a left-to-right line.
std::vector<int> bidi_levels(fz_context *ctx, const std::vector<uint32_t> &text)
{
    // Everything starts at level 0, plain left to right; MuPDF then overwrites the levels fragment
    // by fragment.
    std::vector<int> levels(text.size(), 0);
    if (text.empty())
        return levels;
    // The callback goes to a C function and can capture nothing, so the text and the levels reach
    // it through its `void *` argument.
    struct Target
    {
        const uint32_t *text;
        int *levels;
    } target{text.data(), levels.data()};
    guarded(ctx, [&] {
        // Fixed rather than neutral, so that MuPDF does not take the line's direction from the
        // text: a line that starts in Hebrew is still laid out as a left-to-right line.
        fz_bidi_direction base = FZ_BIDI_LTR;
        fz_bidi_fragment_text(
            ctx, target.text, text.size(), &base,
            [](const uint32_t *fragment, size_t fragment_length, int level, int, void *arg) {
                // The fragment points into the text passed in, so its distance from the start is
                // the index of its first level.
                auto *t = static_cast<Target *>(arg);
                for (size_t i = 0; i < fragment_length; ++i)
                    t->levels[(fragment - t->text) + ptrdiff_t(i)] = level;
            },
            &target, 0);
    });
    return levels;
}

// The order in which items of the given levels stand left to right (the
// bidi algorithm's rule L2: reverse every run at each level and above).
std::vector<int> visual_order(const std::vector<int> &levels)
{
    const int n = int(levels.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    int highest = 0;
    // Above any real level, so that without an odd level the loop below does not run and the order
    // stays as it is.
    int lowest_odd = 1 << 20;
    for (int level : levels) {
        highest = std::max(highest, level);
        if (level % 2)
            lowest_odd = std::min(lowest_odd, level);
    }
    // Levels {1, 2, 2} show the effect: the pass at 2 gives the order 0, 2, 1, and the pass at 1
    // reverses it all to 1, 2, 0. The level 2 pair reads left to right again, to the left of the
    // item it follows.
    for (int level = highest; level >= lowest_odd; --level) {
        for (int i = 0; i < n;) {
            // Levels are looked up through `order`, because earlier passes have already moved the
            // items.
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

// A stretch of neighbouring characters, in the order of the text, with one font and one level.
// `start` and `length` count code points, not QString's UTF-16 units.
struct Segment
{
    int font = 0;
    int level = 0;
    int start = 0;
    int length = 0;
};

// `end` is exclusive, and both bounds count code points.
QString text_of(const std::vector<uint32_t> &text, int start, int end)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(text.data() + start), end - start);
}

// Helvetica's glyphs for a segment: one per character, mirrored and reversed
// at a right-to-left level.
StampRun helvetica_run(const FontEntry &entry, const std::vector<uint32_t> &text, const Segment &segment,
                       double size, double &pen)
{
    StampRun run;
    run.font = helvetica_font;
    const double k = size / entry.units_per_em;
    for (int n = 0; n < segment.length; ++n) {
        const bool rtl = segment.level % 2;
        // At a right-to-left level the characters are taken from the end: start 4 and length 3
        // give 6, 5, 4.
        const int i = rtl ? segment.start + segment.length - 1 - n : segment.start + n;
        uint32_t c = text[size_t(i)];
        // An opening bracket becomes a closing one in right-to-left text. The mirrored form is
        // taken only if Windows-1252 has it too, since this run must stay in Helvetica.
        if (rtl && fz_windows_1252_from_unicode(int(ucdn_mirror(c))) > 0)
            c = ucdn_mirror(c);
        StampGlyph glyph;
        glyph.id = FT_Get_Char_Index(entry.ft, c);
        FT_Fixed advance = 0;
        // Without scaling the advance comes in font units, which is what `k` converts. It stays 0
        // if FreeType cannot tell it.
        FT_Get_Advance(entry.ft, glyph.id, FT_LOAD_NO_SCALE, &advance);
        glyph.advance = double(advance) * k;
        glyph.origin = QPointF(pen, 0);
        glyph.text = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        pen += glyph.advance;
        run.glyphs.append(glyph);
    }
    return run;
}

// Shapes one segment with HarfBuzz, which returns the glyphs from left to right even at a
// right-to-left level, so nothing is reversed here. Characters that shaping leaves without a glyph
// are added to `missing`.
StampRun shaped_run(const FontEntry &entry, int font, const std::vector<uint32_t> &text, const Segment &segment,
                    double size, double &pen, QList<uint> &missing)
{
    StampRun run;
    run.font = font;
    hb_buffer_t *buffer = hb_buffer_create();
    // The buffer gets the whole text with the segment marked in it. HarfBuzz thus sees the
    // neighbours, which matters for joining Arabic letters, and cluster values are indexes into
    // the whole text.
    hb_buffer_add_utf32(buffer, text.data(), int(text.size()), unsigned(segment.start), segment.length);
    hb_buffer_set_direction(buffer, segment.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in script and language; the direction set above is kept.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(entry.font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *position = hb_buffer_get_glyph_positions(buffer, &count);
    const double k = size / entry.units_per_em;
    // A cluster ends where the next higher one starts, and right-to-left glyphs arrive with
    // falling clusters, hence the sorted list without duplicates. In a segment of start 3 and
    // length 4, clusters 3 and 5 cover the characters 3 to 4 and 5 to 6.
    std::vector<unsigned> clusters;
    for (unsigned i = 0; i < count; ++i)
        clusters.push_back(info[i].cluster);
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    // Whether a cluster's text has been given to a glyph. Only its first glyph carries it, so a
    // letter drawn with several glyphs is not repeated in the text, while a ligature's one glyph
    // carries all its letters.
    std::vector<bool> given(clusters.size(), false);
    for (unsigned i = 0; i < count; ++i) {
        const auto at = std::lower_bound(clusters.begin(), clusters.end(), info[i].cluster);
        const size_t which = size_t(at - clusters.begin());
        const int end = which + 1 < clusters.size() ? int(clusters[which + 1]) : segment.start + segment.length;
        if (info[i].codepoint == 0) {
            // The font lacks what the cluster needs: its characters count as missing.
            for (int c = int(info[i].cluster); c < end; ++c)
                missing.append(text[size_t(c)]);
        } else {
            StampGlyph glyph;
            glyph.id = info[i].codepoint;
            // HarfBuzz's y grows upwards and the layout's downwards, hence the minus sign.
            glyph.origin = QPointF(pen + position[i].x_offset * k, -position[i].y_offset * k);
            // The font's own width for the glyph, not the shaped advance that moves the pen. With
            // 600 units against a kerned 560, at 1000 per em and size 10, the glyph says 6 while
            // the pen moves 5.6.
            glyph.advance = hb_font_get_glyph_h_advance(entry.font, glyph.id) * k;
            if (!given[which]) {
                glyph.text = text_of(text, int(info[i].cluster), end);
                given[which] = true;
            }
            run.glyphs.append(glyph);
        }
        // Done for glyph 0 as well, so a missing cluster still takes up its width.
        pen += position[i].x_advance * k;
    }
    hb_buffer_destroy(buffer);
    return run;
}

} // namespace

// The reference stays valid after the lock is released, because entries are never removed. Any
// index not registered yet throws, 0 included before the first layout.
const StampFont &stamp_font(int font)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    if (font < 0 || size_t(font) >= r.entries.size())
        throw Error(QStringLiteral("No stamp font %1").arg(font));
    return r.entries[size_t(font)]->info;
}

// Characters without a font are listed in `missing` and left out of the glyphs; they do not make
// the call fail. It throws when Helvetica cannot be read.
StampLayout layout_stamp(const QString &text, double size)
{
    std::vector<uint32_t> chars;
    // One element per code point, so that characters outside the BMP count once. A tab would be
    // refused as a control character, so it is laid out as a space; `layout.text` keeps the tab.
    for (char32_t c : text.toUcs4())
        chars.push_back(c == '\t' ? ' ' : uint32_t(c));
    const int n = int(chars.size());

    const std::shared_ptr<Context> context = Context::shared();
    fz_context *ctx = context->ctx;
    Registry &r = registry();
    // Held to the end, as choose_font and font_index require and because the entries are used for
    // shaping.
    const std::lock_guard lock(r.mutex);
    // Helvetica has to come first to get index 0. If it fails, the registry stays empty and the
    // next call tries again.
    if (r.entries.empty()) {
        FontData helvetica;
        helvetica.data = fz_lookup_base14_font(ctx, "Helvetica", &helvetica.length);
        if (!helvetica.data || font_index(r, helvetica, true) != helvetica_font)
            throw Error(QStringLiteral("The built-in Helvetica font cannot be read"));
    }

    StampLayout layout;
    layout.text = text;
    layout.size = size;
    std::vector<int> font_of(size_t(n), -1);
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        font_of[size_t(i)] = choose_font(r, ctx, chars[size_t(i)], previous);
        // `previous` is left alone here, so a neutral character after a missing one can still join
        // the font before both.
        if (font_of[size_t(i)] < 0)
            layout.missing.append(chars[size_t(i)]);
        else
            previous = font_of[size_t(i)];
    }
    // Taken over all characters, the missing ones too, so that these still count in the bidi
    // rules.
    const std::vector<int> levels = bidi_levels(ctx, chars);

    std::vector<Segment> segments;
    for (int i = 0; i < n; ++i) {
        if (font_of[size_t(i)] < 0)
            continue;
        if (!segments.empty()) {
            Segment &last = segments.back();
            // The first test keeps a segment unbroken in the text: with character 3 missing, 0 to
            // 2 and 4 to 5 become two segments even in the same font and level.
            if (last.start + last.length == i && last.font == font_of[size_t(i)] && last.level == levels[size_t(i)]) {
                ++last.length;
                continue;
            }
        }
        segments.push_back(Segment{font_of[size_t(i)], levels[size_t(i)], i, 1});
    }
    // Only whole segments are reordered here; the order within a right-to-left segment is turned
    // by helvetica_run or by HarfBuzz.
    std::vector<int> segment_levels;
    for (const Segment &segment : segments)
        segment_levels.push_back(segment.level);

    double pen = 0;
    for (int s : visual_order(segment_levels)) {
        const Segment &segment = segments[size_t(s)];
        const FontEntry &entry = *r.entries[size_t(segment.font)];
        StampRun run = segment.font == helvetica_font
                           ? helvetica_run(entry, chars, segment, size, pen)
                           : shaped_run(entry, segment.font, chars, segment, size, pen, layout.missing);
        // A segment whose characters all turned out missing must not raise the line's height,
        // though the pen has moved past it.
        if (run.glyphs.isEmpty())
            continue;
        layout.ascent = std::max(layout.ascent, entry.info.ascent * size);
        layout.descent = std::max(layout.descent, entry.info.descent * size);
        // Glyph origins count from the start of the line, not of the run, so neighbouring runs in
        // one font can simply be joined, whatever their levels.
        if (!layout.runs.isEmpty() && layout.runs.back().font == run.font)
            layout.runs.back().glyphs.append(run.glyphs);
        else
            layout.runs.append(std::move(run));
    }
    layout.advance = pen;
    // With nothing to show, the line still gets Helvetica's height, so empty text does not
    // collapse to nothing.
    if (layout.runs.isEmpty()) {
        const FontEntry &helvetica = *r.entries[helvetica_font];
        layout.ascent = helvetica.info.ascent * size;
        layout.descent = helvetica.info.descent * size;
    }
    return layout;
}

// Returns the reduced font file and, for each glyph asked for, its number in that file. Throws
// unless every one of them is there.
FontSubset subset_stamp_font(int font, const QSet<quint32> &glyphs)
{
    hb_face_t *face = nullptr;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        // Helvetica is refused as well as unknown indexes: it has no HarfBuzz face to subset.
        if (font <= helvetica_font || size_t(font) >= r.entries.size())
            throw Error(QStringLiteral("The font %1 is not one to embed").arg(font));
        // The pointer may be used after unlocking, since registered faces are never destroyed.
        face = r.entries[size_t(font)]->face;
    }
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (!input)
        throw Error(QStringLiteral("Out of memory while subsetting a font"));
    // The selection goes by glyph number, because shaping can yield ligatures and variant forms
    // that no character maps to directly.
    hb_set_t *keep = hb_subset_input_glyph_set(input);
    for (quint32 glyph : glyphs)
        hb_set_add(keep, glyph);
    hb_set_clear(hb_subset_input_unicode_set(input));
    // A PDF reader needs outlines and horizontal metrics only: shaping has
    // been done, and the CID font is written horizontal.
    hb_set_t *drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    // Table tags are exactly four bytes long, hence the space that fills up "SVG ".
    for (const char *tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "vhea", "vmtx",
                            "VORG", "DSIG", "COLR", "CPAL", "SVG ", "CBDT", "CBLC", "sbix", "gasp", "hdmx",
                            "LTSH", "VDMX", "meta", "STAT", "fvar", "gvar", "avar", "HVAR", "MVAR"})
        hb_set_add(drop, hb_tag_from_string(tag, 4));
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_DESUBROUTINIZE);

    FontSubset subset;
    hb_subset_plan_t *plan = hb_subset_plan_create_or_fail(face, input);
    // The plan no longer needs the input, so it is released before the check and neither outcome
    // leaks it.
    hb_subset_input_destroy(input);
    if (!plan)
        throw Error(QStringLiteral("The font cannot be subset"));
    // Subsetting renumbers the glyphs, so callers must translate through `subset.glyph` before
    // writing them. The map belongs to the plan and has to be read before the plan is destroyed.
    const hb_map_t *mapping = hb_subset_plan_old_to_new_glyph_mapping(plan);
    for (quint32 glyph : glyphs) {
        const hb_codepoint_t mapped = hb_map_get(mapping, glyph);
        if (mapped != HB_MAP_VALUE_INVALID)
            subset.glyph.insert(glyph, mapped);
    }
    hb_face_t *result = hb_subset_plan_execute_or_fail(plan);
    hb_subset_plan_destroy(plan);
    if (!result)
        throw Error(QStringLiteral("The font cannot be subset"));
    hb_blob_t *blob = hb_face_reference_blob(result);
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    // This constructor copies the bytes, so the blob and the face can be released right after.
    subset.data = QByteArray(data, qsizetype(length));
    hb_blob_destroy(blob);
    hb_face_destroy(result);
    // A glyph number the font does not have gets no mapping; the two sizes then differ, and the
    // call fails rather than return a font that lacks a glyph.
    if (subset.data.isEmpty() || subset.glyph.size() != glyphs.size())
        throw Error(QStringLiteral("The font cannot be subset"));
    return subset;
}

} // namespace engine
