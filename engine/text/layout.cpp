/*
 * Turns a line of text into positioned glyphs by giving each character a font and a bidi level,
 * grouping neighbours that agree in both into segments, and placing the segments in visual order.
 * The segment passes run in logical order; only the last pass goes left to right. There a single
 * pen position, passed by reference through the run builders, carries the end of one segment to
 * the start of the next. Characters without a glyph are gathered in the layout's missing list,
 * partly when fonts are chosen and partly during shaping. The font registry stays locked from font
 * choice to the last glyph.
 */
#include "engine/stamp_layout.h"

#include "engine/text/font_registry.h"

#include <mupdf/ucdn.h>

#include FT_ADVANCES_H

#include <algorithm>

namespace engine {

namespace {

// Bidi embedding levels of `text` on a left-to-right line.
std::vector<int> bidi_levels(fz_context *ctx, const std::vector<uint32_t> &text)
{
    std::vector<int> levels(text.size(), 0);
    if (text.empty())
        return levels;
    // The callback is a plain C function pointer and so cannot capture; this struct takes both
    // arrays to it through the void argument.
    struct Target
    {
        const uint32_t *text;
        int *levels;
    } target{text.data(), levels.data()};
    guarded(ctx, [&] {
        fz_bidi_direction base = FZ_BIDI_LTR;
        fz_bidi_fragment_text(
            ctx, target.text, text.size(), &base,
            [](const uint32_t *fragment, size_t fragment_length, int level, int, void *arg) {
                auto *t = static_cast<Target *>(arg);
                // A fragment points into the text itself, so the pointer difference is its first
                // index: one that begins 5 characters in and is 3 long sets levels 5 to 7.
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
    // Larger than the levels that occur, so with no odd level the loop below does not run and the
    // order stays logical.
    int lowest_odd = 1 << 20;
    for (int level : levels) {
        highest = std::max(highest, level);
        if (level % 2)
            lowest_odd = std::min(lowest_odd, level);
    }
    // Deepest level first, so text nested in right-to-left text is turned twice and reads forward
    // again. Levels {1, 2, 2} give 0, 2, 1 after level 2 and 1, 2, 0 after level 1.
    for (int level = highest; level >= lowest_odd; --level) {
        for (int i = 0; i < n;) {
            // Levels are looked up through the order, because earlier passes have already moved
            // the items.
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

// A stretch of consecutive characters with the same font and level; start and length count UTF-32
// characters of the whole text, in logical order.
struct Segment
{
    int font = 0;
    int level = 0;
    int start = 0;
    int length = 0;
};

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
    // Font units to points: at size 12 with 1000 units per em, an advance of 500 becomes 6 points.
    const double k = size / entry.units_per_em;
    for (int n = 0; n < segment.length; ++n) {
        const bool rtl = segment.level % 2;
        // Right to left, the last character comes first: start 4 and length 3 visit 6, 5, 4.
        const int i = rtl ? segment.start + segment.length - 1 - n : segment.start + n;
        uint32_t c = text[size_t(i)];
        // A bracket must face the other way in right-to-left text. It is swapped only when its
        // mirror image is also in code page 1252, which keeps the run within Helvetica's
        // characters.
        if (rtl && fz_windows_1252_from_unicode(int(ucdn_mirror(c))) > 0)
            c = ucdn_mirror(c);
        StampGlyph glyph;
        glyph.id = FT_Get_Char_Index(entry.ft, c);
        FT_Fixed advance = 0;
        FT_Get_Advance(entry.ft, glyph.id, FT_LOAD_NO_SCALE, &advance);
        glyph.advance = double(advance) * k;
        glyph.origin = QPointF(pen, 0);
        glyph.text = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        pen += glyph.advance;
        run.glyphs.append(glyph);
    }
    return run;
}

StampRun shaped_run(const FontEntry &entry, int font, const std::vector<uint32_t> &text, const Segment &segment,
                    double size, double &pen, QList<uint> &missing)
{
    StampRun run;
    run.font = font;
    hb_buffer_t *buffer = hb_buffer_create();
    // The whole text is passed with the segment as a window on it, so shaping sees the
    // neighbouring characters, as joining scripts need. Cluster values are therefore indices into
    // the whole text, which the lookups below rely on.
    hb_buffer_add_utf32(buffer, text.data(), int(text.size()), unsigned(segment.start), segment.length);
    hb_buffer_set_direction(buffer, segment.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in only what is unset, script and language here; the direction from the bidi level
    // stays.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(entry.font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *position = hb_buffer_get_glyph_positions(buffer, &count);
    const double k = size / entry.units_per_em;
    std::vector<unsigned> clusters;
    for (unsigned i = 0; i < count; ++i)
        clusters.push_back(info[i].cluster);
    // Right-to-left output lists clusters in descending order, and several glyphs may share one.
    // Sorted and unique, each cluster's successor marks where its characters end.
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    std::vector<bool> given(clusters.size(), false);
    for (unsigned i = 0; i < count; ++i) {
        const auto at = std::lower_bound(clusters.begin(), clusters.end(), info[i].cluster);
        const size_t which = size_t(at - clusters.begin());
        // With start 3, length 4 and clusters 3 and 5, the first covers characters 3 and 4, the
        // second 5 and 6.
        const int end = which + 1 < clusters.size() ? int(clusters[which + 1]) : segment.start + segment.length;
        if (info[i].codepoint == 0) {
            // The font lacks what the cluster needs: its characters count as missing.
            for (int c = int(info[i].cluster); c < end; ++c)
                missing.append(text[size_t(c)]);
        } else {
            StampGlyph glyph;
            glyph.id = info[i].codepoint;
            // HarfBuzz's y axis points up and the layout's points down, hence the minus sign.
            glyph.origin = QPointF(pen + position[i].x_offset * k, -position[i].y_offset * k);
            glyph.advance = hb_font_get_glyph_h_advance(entry.font, glyph.id) * k;
            // Only the first glyph kept from a cluster carries its characters; repeating them on
            // the others would duplicate the text.
            if (!given[which]) {
                glyph.text = text_of(text, int(info[i].cluster), end);
                given[which] = true;
            }
            run.glyphs.append(glyph);
        }
        // The pen follows the shaped advance, which can differ from the font's own width stored in
        // the glyph, for example through kerning or for a mark of zero width.
        pen += position[i].x_advance * k;
    }
    hb_buffer_destroy(buffer);
    return run;
}

} // namespace

StampLayout layout_stamp(const QString &text, double size)
{
    // UTF-32 gives one index per character, shared by the fonts, levels and segments below. Tabs
    // are replaced first because font choice rejects control characters and would report them
    // missing.
    std::vector<uint32_t> chars;
    for (char32_t c : text.toUcs4())
        chars.push_back(c == '\t' ? ' ' : uint32_t(c));
    const int n = int(chars.size());

    const std::shared_ptr<Context> context = Context::shared();
    fz_context *ctx = context->current();
    Registry &r = registry();
    // Font choice may add registry entries, and the run builders use Helvetica's FreeType face,
    // which threads must not use at the same time.
    const std::lock_guard lock(r.mutex);
    register_helvetica(r, ctx);

    StampLayout layout;
    layout.text = text;
    layout.size = size;
    std::vector<int> font_of(size_t(n), -1);
    // Kept across a missing character, so a neutral one after it can still join the last font
    // found.
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        font_of[size_t(i)] = choose_font(r, ctx, chars[size_t(i)], previous);
        if (font_of[size_t(i)] < 0)
            layout.missing.append(chars[size_t(i)]);
        else
            previous = font_of[size_t(i)];
    }
    const std::vector<int> levels = bidi_levels(ctx, chars);

    std::vector<Segment> segments;
    for (int i = 0; i < n; ++i) {
        if (font_of[size_t(i)] < 0)
            continue;
        if (!segments.empty()) {
            Segment &last = segments.back();
            // The adjacency test matters where a missing character was skipped: without it, a
            // segment would take in the wrong characters.
            if (last.start + last.length == i && last.font == font_of[size_t(i)] && last.level == levels[size_t(i)]) {
                ++last.length;
                continue;
            }
        }
        segments.push_back(Segment{font_of[size_t(i)], levels[size_t(i)], i, 1});
    }
    std::vector<int> segment_levels;
    for (const Segment &segment : segments)
        segment_levels.push_back(segment.level);

    double pen = 0;
    // This orders whole segments; the characters inside a right-to-left one are reversed by the
    // run builders.
    for (int s : visual_order(segment_levels)) {
        const Segment &segment = segments[size_t(s)];
        const FontEntry &entry = *r.entries[size_t(segment.font)];
        StampRun run = segment.font == helvetica_font
                           ? helvetica_run(entry, chars, segment, size, pen)
                           : shaped_run(entry, segment.font, chars, segment, size, pen, layout.missing);
        if (run.glyphs.isEmpty())
            continue;
        layout.ascent = std::max(layout.ascent, entry.info.ascent * size);
        layout.descent = std::max(layout.descent, entry.info.descent * size);
        // Segments split by level or by a missing character can meet again in one font. Glyph
        // origins count from the start of the baseline, so appending needs no shift.
        if (!layout.runs.isEmpty() && layout.runs.back().font == run.font)
            layout.runs.back().glyphs.append(run.glyphs);
        else
            layout.runs.append(std::move(run));
    }
    layout.advance = pen;
    // Empty text, or text with nothing drawable, still gets a line height, taken from Helvetica.
    if (layout.runs.isEmpty()) {
        const FontEntry &helvetica = *r.entries[helvetica_font];
        layout.ascent = helvetica.info.ascent * size;
        layout.descent = helvetica.info.descent * size;
    }
    return layout;
}

} // namespace engine
