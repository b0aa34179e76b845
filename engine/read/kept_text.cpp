/*
 * Flattens the linked lists of a structured text page into arrays and links them up again on
 * demand. Packing walks the page twice, once to count and once to copy, and each block and line
 * stores only where its children end, so a range begins where the previous one stopped. Unpacking
 * replays the ranges in the same order with running indices, into vectors the caller owns and the
 * returned page points into. Quads that are not upright boxes go to a side list that both
 * directions follow in character order.
 */
#include "engine/read/kept_text.h"

namespace engine {

namespace {

bool upright(const fz_quad &q)
{
    // Compared exactly, with no tolerance: four floats must give back all four corners, so the
    // slightest slant sends a quad to `skewed`. So does a NaN coordinate, which is unequal even to
    // itself.
    return q.ul.y == q.ur.y && q.ll.y == q.lr.y && q.ul.x == q.ll.x && q.ur.x == q.lr.x;
}

} // namespace

std::unique_ptr<KeptText> KeptText::pack(const fz_stext_page *page)
{
    size_t block_count = 0;
    size_t line_count = 0;
    size_t char_count = 0;
    size_t skewed_count = 0;
    for (const fz_stext_block *block = page->first_block; block; block = block->next) {
        // `u.t` holds lines only in a text block. Refusing others here lets the second walk read
        // it unchecked.
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            return nullptr;
        ++block_count;
        for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            ++line_count;
            for (const fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                ++char_count;
                skewed_count += upright(ch->quad) ? 0 : 1;
            }
        }
    }

    auto kept = std::make_unique<KeptText>();
    kept->mediabox = page->mediabox;
    // Reserving the exact counts avoids the slack of growing vectors, which bytes() would count,
    // as it goes by capacity.
    kept->blocks.reserve(block_count);
    kept->lines.reserve(line_count);
    kept->chars.reserve(char_count);
    kept->skewed.reserve(skewed_count);
    for (const fz_stext_block *block = page->first_block; block; block = block->next) {
        for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            for (const fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                const fz_quad &q = ch->quad;
                // The index is the size before the push below, which is this character's own
                // position.
                if (!upright(q))
                    kept->skewed.push_back(Skewed{int(kept->chars.size()), q});
                kept->chars.push_back(Char{ch->c, ch->size, ch->origin, q.ul.x, q.ul.y, q.ur.x, q.ll.y});
            }
            // A running total over the page: lines of 3, 0 and 2 characters store 3, 3 and 5, so
            // an empty line repeats the end before it.
            kept->lines.push_back(Line{line->wmode, line->dir, line->bbox, int(kept->chars.size())});
        }
        kept->blocks.push_back(Block{block->bbox, int(kept->lines.size())});
    }
    return kept;
}

fz_stext_page *KeptText::unpack(UnpackedText &into) const
{
    // Sized first: the links point into the vectors.
    into.blocks.resize(blocks.size());
    into.lines.resize(lines.size());
    into.chars.resize(chars.size());
    fz_stext_page &page = into.page;
    page.pool = nullptr;
    page.mediabox = mediabox;
    page.first_block = blocks.empty() ? nullptr : &into.blocks.front();
    page.last_block = blocks.empty() ? nullptr : &into.blocks.back();
    size_t line_index = 0;
    size_t char_index = 0;
    size_t next_skewed = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        fz_stext_block &block = into.blocks[b];
        block.type = FZ_STEXT_BLOCK_TEXT;
        block.bbox = blocks[b].bbox;
        block.prev = b > 0 ? &into.blocks[b - 1] : nullptr;
        block.next = b + 1 < blocks.size() ? &into.blocks[b + 1] : nullptr;
        const size_t lines_begin = line_index;
        const size_t lines_end = size_t(blocks[b].lines_end);
        // An empty block gets null links; `lines_end - 1` would otherwise name a line of an
        // earlier block, or wrap around at 0.
        block.u.t.first_line = lines_end > lines_begin ? &into.lines[lines_begin] : nullptr;
        block.u.t.last_line = lines_end > lines_begin ? &into.lines[lines_end - 1] : nullptr;
        for (; line_index < lines_end; ++line_index) {
            const Line &kept_line = lines[line_index];
            fz_stext_line &line = into.lines[line_index];
            line.wmode = kept_line.wmode;
            line.dir = kept_line.dir;
            line.bbox = kept_line.bbox;
            line.prev = line_index > lines_begin ? &into.lines[line_index - 1] : nullptr;
            // Neighbours in the vector may belong to different blocks, so the links stop at this
            // block's range.
            line.next = line_index + 1 < lines_end ? &into.lines[line_index + 1] : nullptr;
            const size_t chars_begin = char_index;
            const size_t chars_end = size_t(kept_line.chars_end);
            line.first_char = chars_end > chars_begin ? &into.chars[chars_begin] : nullptr;
            line.last_char = chars_end > chars_begin ? &into.chars[chars_end - 1] : nullptr;
            for (; char_index < chars_end; ++char_index) {
                const Char &kept_char = chars[char_index];
                fz_stext_char &ch = into.chars[char_index];
                ch.c = kept_char.c;
                ch.color = 0;
                ch.origin = kept_char.origin;
                // One cursor is enough, without a search, because `skewed` is in ascending
                // character order.
                if (next_skewed < skewed.size() && size_t(skewed[next_skewed].index) == char_index) {
                    ch.quad = skewed[next_skewed].quad;
                    ++next_skewed;
                } else {
                    ch.quad.ul = {kept_char.x0, kept_char.y0};
                    ch.quad.ur = {kept_char.x1, kept_char.y0};
                    ch.quad.ll = {kept_char.x0, kept_char.y1};
                    ch.quad.lr = {kept_char.x1, kept_char.y1};
                }
                ch.size = kept_char.size;
                ch.font = nullptr;
                ch.next = char_index + 1 < chars_end ? &into.chars[char_index + 1] : nullptr;
            }
        }
    }
    return &page;
}

std::size_t KeptText::bytes() const
{
    return sizeof(KeptText) + blocks.capacity() * sizeof(Block) + lines.capacity() * sizeof(Line)
           + chars.capacity() * sizeof(Char) + skewed.capacity() * sizeof(Skewed);
}

} // namespace engine
