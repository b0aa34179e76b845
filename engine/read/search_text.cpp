// A page's text as Find reads it: extracted without MuPDF's dehyphenation,
// then joined at trailing hyphens with the decisions MuPDF 1.21's text device
// takes (source/fitz/stext-device.c, fz_add_stext_char_imp), so that
// fz_search_stext_page finds what fz_search_page finds.
//
// What the text device does for each character it reads, in short: it
// measures the character against the pen (where the last character ended)
// and the line it is writing. Off that line's direction, or farther than 1.5
// font sizes off the baseline, it starts a new block; between 0.8 and 1.5
// font sizes off it starts a new line, or a new block when the character
// opens a text object and sits more than half a font size left or right of
// where the current line started (a paragraph indent); nearer the baseline it
// stays on the line or, after a large jump along it, starts a new line.
// With dehyphenation, a new line (never a new block) after a hyphen is not
// started: the hyphen is taken off the end of the line (unless it is the
// line's only character) and the character continues that line, whose start
// stays where it was.
//
// Without dehyphenation the device takes the same decisions, except that the
// line start it measures an indent from is the start of the last line it
// began, which after a join is a line dehyphenation would not have begun. So
// the joins are replayed here over the extracted lines in order, and where a
// join has moved the line start, a line start that opens a text object is
// measured again from the line start dehyphenation would have kept.

#include "engine/read/search_text.h"

#include <cmath>
#include <unordered_set>
#include <vector>

namespace engine {

namespace {

// The text device's distances, in font sizes, and its test for one direction.
constexpr float line_gap = 0.8f;       // nearer the baseline than this: the same line
constexpr float paragraph_gap = 1.5f;  // farther: a new block
constexpr float indent = 0.5f;         // a line start this far off the line's start may begin a paragraph
constexpr float same_direction = 0.999f;

bool is_hyphen(int c)
{
    // Hyphen-minus, soft hyphen, hyphen, non-breaking hyphen.
    return c == '-' || c == 0xAD || c == 0x2010 || c == 0x2011;
}

// The last character on the page before each text object the text device
// read (null before the first character).
using ObjectStarts = std::unordered_set<const fz_stext_char *>;

const fz_stext_char *last_char(const fz_stext_page *text)
{
    const fz_stext_block *block = text->last_block;
    if (!block || block->type != FZ_STEXT_BLOCK_TEXT || !block->u.t.last_line)
        return nullptr;
    return block->u.t.last_line->last_char;
}

// Stands in front of the text device: passes every text call on, noting the
// page's last character before each text object. Every other call is one the
// text device ignores without FZ_STEXT_PRESERVE_IMAGES.
struct ObjectMarker
{
    fz_device super;
    fz_device *target;
    fz_stext_page *text;
    ObjectStarts *starts;
    // The text device reads a text shown twice in a row once; so does this.
    const fz_text *last;
};

void note_object(fz_context *ctx, fz_device *device, const fz_text *text)
{
    auto *marker = reinterpret_cast<ObjectMarker *>(device);
    if (text == marker->last)
        return;
    marker->last = text;
    bool refused = false;
    try {
        marker->starts->insert(last_char(marker->text));
    } catch (...) {
        refused = true;
    }
    if (refused)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory while reading the page's text");
}

fz_device *target(fz_device *device)
{
    return reinterpret_cast<ObjectMarker *>(device)->target;
}

void install_marker(ObjectMarker *marker)
{
    fz_device &d = marker->super;
    d.fill_text = [](fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_colorspace *cs,
                     const float *color, float alpha, fz_color_params params) {
        note_object(ctx, dev, text);
        fz_fill_text(ctx, target(dev), text, ctm, cs, color, alpha, params);
    };
    d.stroke_text = [](fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *stroke,
                       fz_matrix ctm, fz_colorspace *cs, const float *color, float alpha, fz_color_params params) {
        note_object(ctx, dev, text);
        fz_stroke_text(ctx, target(dev), text, stroke, ctm, cs, color, alpha, params);
    };
    d.clip_text = [](fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_rect scissor) {
        note_object(ctx, dev, text);
        fz_clip_text(ctx, target(dev), text, ctm, scissor);
    };
    d.clip_stroke_text = [](fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *stroke,
                            fz_matrix ctm, fz_rect scissor) {
        note_object(ctx, dev, text);
        fz_clip_stroke_text(ctx, target(dev), text, stroke, ctm, scissor);
    };
    d.ignore_text = [](fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm) {
        note_object(ctx, dev, text);
        fz_ignore_text(ctx, target(dev), text, ctm);
    };
}

bool same_direction_as(const fz_stext_line *line, const fz_stext_line *other)
{
    return line->wmode == other->wmode &&
           !(line->dir.x * other->dir.x + line->dir.y * other->dir.y < same_direction);
}

// Where dehyphenation puts a line of the extracted page.
enum class Place : unsigned char { new_block, new_line, joined };

// Whether the text device, with dehyphenation, begins a block at `line`'s
// first character: `previous` is the line extracted before it (in `block`),
// `current` and `start` the line dehyphenation appends to and where that line
// began.
bool begins_block(const fz_stext_block *block, const fz_stext_line *line, const fz_stext_line *previous,
                  const fz_stext_line *current, fz_point start, const ObjectStarts &starts)
{
    const bool began_block = line == block->u.t.first_line;
    if (current == previous)
        return began_block;  // nothing joined since: the same decision
    if (!same_direction_as(line, current))
        return true;

    const fz_stext_char *first = line->first_char;
    const fz_stext_char *before = previous->last_char;
    const float size = first->size;
    // The pen: where the character read before ended (its quad's bottom edge
    // runs from its start to its end; a character without a glyph has none
    // and sits at the pen).
    const fz_point pen = {before->origin.x + (before->quad.lr.x - before->quad.ll.x),
                          before->origin.y + (before->quad.lr.y - before->quad.ll.y)};
    const fz_point delta = {first->origin.x - pen.x, first->origin.y - pen.y};
    const float off_baseline = std::fabs(-line->dir.y * delta.x + line->dir.x * delta.y);
    const bool on_line = off_baseline < size * line_gap;
    const bool near_line = !on_line && off_baseline <= size * paragraph_gap;
    const bool far = !on_line && !near_line;
    const bool opens_object = line->wmode == 0 && starts.count(before) > 0;
    const auto indented_from = [&](fz_point from) {
        return near_line && opens_object && std::fabs(first->origin.x - from.x) > size * indent;
    };

    if (!same_direction_as(line, previous))
        return far || indented_from(start);
    if (!began_block)
        return indented_from(start);
    // A new block without dehyphenation: for an indent, measured from the
    // line before, it is measured again from the kept start; any other
    // reason holds for both.
    return indented_from(previous->first_char->origin) ? indented_from(start) : true;
}

// Takes the hyphen off the end of `line` unless it is the only character,
// dropping the font reference the text device took for it.
void drop_last_char(fz_context *ctx, fz_stext_line *line)
{
    fz_stext_char *before = line->first_char;
    if (before == line->last_char)
        return;
    while (before->next != line->last_char)
        before = before->next;
    fz_drop_font(ctx, line->last_char->font);
    before->next = nullptr;
    line->last_char = before;
}

fz_rect bound_line(const fz_stext_line *line)
{
    fz_rect bounds = fz_empty_rect;
    for (const fz_stext_char *c = line->first_char; c; c = c->next)
        bounds = fz_union_rect(bounds, fz_rect_from_quad(c->quad));
    return bounds;
}

// Joins `text`'s lines where dehyphenation would have; `starts` from the run
// that extracted it. Throws Error when the memory for a block is refused,
// leaving `text` as it was.
void join_hyphenated_lines(fz_context *ctx, fz_stext_page *text, const ObjectStarts &starts)
{
    // First every line's place, and how many blocks dehyphenation begins
    // where extraction did not.
    std::vector<Place> places;
    std::size_t new_blocks = 0;
    bool any_joined = false;
    {
        const fz_stext_line *previous = nullptr;
        const fz_stext_line *current = nullptr;
        fz_point start = {0, 0};
        for (const fz_stext_block *block = text->first_block; block; block = block->next) {
            if (block->type != FZ_STEXT_BLOCK_TEXT) {
                current = nullptr;  // the next character begins a block
                continue;
            }
            for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
                Place place = Place::new_block;
                if (current && begins_block(block, line, previous, current, start, starts)) {
                    if (line != block->u.t.first_line)
                        ++new_blocks;
                } else if (current) {
                    place = is_hyphen(previous->last_char->c) ? Place::joined : Place::new_line;
                }
                if (place == Place::joined) {
                    any_joined = true;
                } else {
                    current = line;
                    start = line->first_char->origin;
                }
                places.push_back(place);
                previous = line;
            }
        }
    }
    if (!any_joined)
        return;

    std::vector<fz_stext_block *> fresh(new_blocks, nullptr);
    guarded(ctx, [&] {
        for (fz_stext_block *&block : fresh)
            block = static_cast<fz_stext_block *>(fz_pool_alloc(ctx, text->pool, sizeof(fz_stext_block)));
    });

    // Then the page relinked: blocks in order, each line appended to its
    // block or to the line it joins.
    std::size_t place_index = 0;
    std::size_t fresh_index = 0;
    fz_stext_block *first_block = nullptr;
    fz_stext_block *last_block = nullptr;
    const auto append_block = [&](fz_stext_block *block) {
        block->prev = last_block;
        block->next = nullptr;
        (last_block ? last_block->next : first_block) = block;
        last_block = block;
    };
    fz_stext_block *block_in_use = nullptr;
    fz_stext_line *current = nullptr;
    fz_stext_block *next_block = nullptr;
    for (fz_stext_block *block = text->first_block; block; block = next_block) {
        next_block = block->next;
        if (block->type != FZ_STEXT_BLOCK_TEXT) {
            append_block(block);
            block_in_use = nullptr;
            continue;
        }
        fz_stext_line *next_line = nullptr;
        for (fz_stext_line *line = block->u.t.first_line; line; line = next_line) {
            next_line = line->next;
            const Place place = places[place_index++];
            if (place == Place::joined) {
                drop_last_char(ctx, current);
                current->last_char->next = line->first_char;
                current->last_char = line->last_char;
                current->bbox = bound_line(current);
                continue;
            }
            line->next = nullptr;
            if (place == Place::new_block) {
                fz_stext_block *opened = line == block->u.t.first_line ? block : fresh[fresh_index++];
                opened->type = FZ_STEXT_BLOCK_TEXT;
                opened->u.t.first_line = line;
                line->prev = nullptr;
                append_block(opened);
                block_in_use = opened;
            } else {
                line->prev = block_in_use->u.t.last_line;
                block_in_use->u.t.last_line->next = line;
            }
            block_in_use->u.t.last_line = line;
            current = line;
        }
    }
    text->first_block = first_block;
    text->last_block = last_block;
    for (fz_stext_block *block = first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        block->bbox = fz_empty_rect;
        for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next)
            block->bbox = fz_union_rect(block->bbox, line->bbox);
    }
}

} // namespace

void read_search_text(fz_context *ctx, fz_page *page, fz_stext_page *text, fz_cookie *cookie)
{
    ObjectStarts starts;
    Owned<fz_device> device(ctx);
    Owned<fz_device> marker(ctx);
    guarded(ctx, [&] {
        // No FZ_STEXT_DEHYPHENATE: the lines are joined below.
        const fz_stext_options options{};
        device = fz_new_stext_device(ctx, text, &options);
        auto *m = fz_new_derived_device(ctx, ObjectMarker);
        marker = &m->super;
        m->target = device.get();
        m->text = text;
        m->starts = &starts;
        m->last = nullptr;
        install_marker(m);
        fz_run_page_contents(ctx, page, marker.get(), fz_identity, cookie);
        fz_close_device(ctx, marker.get());
        fz_close_device(ctx, device.get());
    });
    join_hyphenated_lines(ctx, text, starts);
}

} // namespace engine
