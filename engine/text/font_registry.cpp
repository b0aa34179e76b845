#include "engine/text/font_registry.h"

#include <mupdf/ucdn.h>

#include <hb-ot.h>

#include <array>

// MuPDF's build carries these sans faces, but its own lookups only hand out
// the serif ones; the program takes the sans ones directly.
#define PDFSTAMP_BUILTIN_FONT(name)                                                                         \
    extern "C" const unsigned char _binary_resources_fonts_##name##_start[];                                \
    extern "C" const unsigned char _binary_resources_fonts_##name##_end[];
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

Registry &registry()
{
    static Registry *r = new Registry;  // never destroyed: fonts outlive every user
    return *r;
}

// The index of the font over `file`, registering it on first use; -1 when the
// file cannot be read as a font. Call with the registry locked.
int font_index(Registry &r, const FontData &file, bool helvetica)
{
    for (size_t i = 0; i < r.entries.size(); ++i)
        if (r.entries[i]->file.data == file.data && r.entries[i]->file.subfont == file.subfont)
            return int(i);
    auto entry = std::make_unique<FontEntry>();
    entry->file = file;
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
        FT_Select_Charmap(entry->ft, FT_ENCODING_UNICODE);
        entry->units_per_em = entry->ft->units_per_EM ? entry->ft->units_per_EM : 1000;
        entry->info.name = QString::fromLatin1(entry->ft->family_name);
        entry->info.cff = true;
        entry->info.ascent = entry->ft->ascender / entry->units_per_em;
        entry->info.descent = -entry->ft->descender / entry->units_per_em;
    } else {
        hb_blob_t *blob = hb_blob_create(reinterpret_cast<const char *>(file.data), unsigned(file.length),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        entry->face = hb_face_create(blob, unsigned(file.subfont));
        hb_blob_destroy(blob);
        if (hb_face_get_glyph_count(entry->face) == 0) {
            hb_face_destroy(entry->face);
            return -1;
        }
        entry->font = hb_font_create(entry->face);
        hb_font_make_immutable(entry->font);
        entry->units_per_em = hb_face_get_upem(entry->face);
        char name[128] = {};
        unsigned length = sizeof name - 1;
        hb_ot_name_get_utf8(entry->face, HB_OT_NAME_ID_FONT_FAMILY, HB_LANGUAGE_INVALID, &length, name);
        entry->info.name = QString::fromUtf8(name);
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
    r.entries.push_back(std::move(entry));
    return int(r.entries.size() - 1);
}

quint32 nominal_glyph(const FontEntry &entry, uint c)
{
    if (entry.ft)
        return FT_Get_Char_Index(entry.ft, c);
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(entry.font, c, &glyph) ? glyph : 0;
}

void register_helvetica(Registry &r, fz_context *ctx)
{
    if (!r.entries.empty())
        return;
    FontData helvetica;
    helvetica.data = fz_lookup_base14_font(ctx, "Helvetica", &helvetica.length);
    if (!helvetica.data || font_index(r, helvetica, true) != helvetica_font)
        throw Error(QStringLiteral("The built-in Helvetica font cannot be read"));
}

namespace {

bool is_control(uint c)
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

// The built-in sans face for a script, where the library has one.
FontData sans_face(int script)
{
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

} // namespace

// The font for character `c`, or -1. A character of the Windows code page
// 1252 always takes Helvetica, its spaces and punctuation too. Any other mark
// or neutral character stays with `previous`, the font of the character
// before it (-1 for none), where that font has it. Call with the registry
// locked.
int choose_font(Registry &r, fz_context *ctx, uint c, int previous)
{
    const int winansi = is_control(c) ? -1 : fz_windows_1252_from_unicode(int(c));
    if (winansi > 0)
        return helvetica_font;
    if (is_control(c))
        return -1;
    const int script = ucdn_get_script(c);
    const bool neutral =
        script == UCDN_SCRIPT_COMMON || script == UCDN_SCRIPT_INHERITED || script == UCDN_SCRIPT_UNKNOWN;

    std::vector<FontData> candidates;
    if (neutral && previous > helvetica_font)
        candidates.push_back(r.entries[size_t(previous)]->file);
    if (is_cjk(c))
        for (const FontData &face : cjk_sans_faces())
            candidates.push_back(face);
    candidates.push_back(sans_face(script));
    FontData data;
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

    for (const FontData &candidate : candidates) {
        if (!candidate.data || candidate.length <= 0)
            continue;
        const int index = font_index(r, candidate, false);
        if (index >= 0 && nominal_glyph(*r.entries[size_t(index)], c) != 0)
            return index;
    }
    return -1;
}


const StampFont &stamp_font(int font)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    if (font < 0 || size_t(font) >= r.entries.size())
        throw Error(QStringLiteral("No stamp font %1").arg(font));
    return r.entries[size_t(font)]->info;
}

} // namespace engine
