/*
 * Cuts a registered font down to the glyphs a stamp uses and returns the new file with a map from
 * old glyph ids to new ones. The face is looked up in the shared registry under its mutex;
 * HarfBuzz then goes from input to plan to result. Each of these is released by hand before the
 * check that may throw.
 */
#include "engine/stamp_layout.h"

#include "engine/text/font_registry.h"

#include <hb-subset.h>

namespace engine {

FontSubset subset_stamp_font(int font, const QSet<quint32> &glyphs)
{
    hb_face_t *face = nullptr;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        // The signed test comes first and rejects helvetica_font itself, so the cast only sees
        // numbers above it.
        if (font <= helvetica_font || size_t(font) >= r.entries.size())
            throw Error(QStringLiteral("The font %1 is not one to embed").arg(font));
        face = r.entries[size_t(font)]->face;
    }
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (!input)
        throw Error(QStringLiteral("Out of memory while subsetting a font"));
    hb_set_t *keep = hb_subset_input_glyph_set(input);
    for (quint32 glyph : glyphs)
        hb_set_add(keep, glyph);
    hb_set_clear(hb_subset_input_unicode_set(input));
    // A PDF reader needs outlines and horizontal metrics only: shaping has
    // been done, and the CID font is written horizontal.
    hb_set_t *drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char *tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "vhea", "vmtx",
                            "VORG", "DSIG", "COLR", "CPAL", "SVG ", "CBDT", "CBLC", "sbix", "gasp", "hdmx",
                            "LTSH", "VDMX", "meta", "STAT", "fvar", "gvar", "avar", "HVAR", "MVAR"})
        hb_set_add(drop, hb_tag_from_string(tag, 4));
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_DESUBROUTINIZE);

    FontSubset subset;
    hb_subset_plan_t *plan = hb_subset_plan_create_or_fail(face, input);
    hb_subset_input_destroy(input);
    if (!plan)
        throw Error(QStringLiteral("The font cannot be subset"));
    const hb_map_t *mapping = hb_subset_plan_old_to_new_glyph_mapping(plan);
    for (quint32 glyph : glyphs) {
        // HarfBuzz renumbers the kept glyphs without gaps, so 0, 36 and 70 become 0, 1 and 2.
        // Content has to be written with the new numbers.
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
    // This copies the bytes, which belong to the blob released next.
    subset.data = QByteArray(data, qsizetype(length));
    hb_blob_destroy(blob);
    hb_face_destroy(result);
    // A requested glyph without a new number fails the whole subset, so callers can rely on
    // finding each one in the map.
    if (subset.data.isEmpty() || subset.glyph.size() != glyphs.size())
        throw Error(QStringLiteral("The font cannot be subset"));
    return subset;
}

} // namespace engine
