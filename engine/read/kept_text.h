#pragma once

// Engine-internal: a page's extracted text as Find keeps it from one search
// to the next. MuPDF's structured text takes 72 bytes a character; all of it
// but the characters' fonts and colours and the list links (a character's
// code, size, origin and quad, a line's direction, writing mode and box, a
// block's box) is kept packed, about 32 bytes a character (the quad as a box
// where it is an upright rectangle, as nearly every one is), and made back
// into structured text, field for field, for each search, in memory that the
// worker reuses from page to page.

#include <mupdf/fitz.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

// Structured text unpacked from a KeptText, in memory of its own that the
// next unpack into it reuses. Not made by MuPDF (it has no pool): only to be
// read, never dropped.
class UnpackedText
{
private:
    friend class KeptText;
    fz_stext_page page{};
    std::vector<fz_stext_block> blocks;
    std::vector<fz_stext_line> lines;
    std::vector<fz_stext_char> chars;
};

class KeptText
{
public:
    // The text of `page` packed; null when the page holds anything other
    // than text blocks (an image block, with its image, is not kept).
    static std::unique_ptr<KeptText> pack(const fz_stext_page *page);

    // Structured text equal to the page packed, but for the characters'
    // fonts (none) and colours (black), in `into`; valid until the next
    // unpack into it.
    fz_stext_page *unpack(UnpackedText &into) const;

    // The memory the packed text takes.
    std::size_t bytes() const;

private:
    struct Block
    {
        fz_rect bbox;
        int lines_end;  // one past its last line in `lines`
    };
    struct Line
    {
        int wmode;
        fz_point dir;
        fz_rect bbox;
        int chars_end;  // one past its last character in `chars`
    };
    struct Char
    {
        int c;
        float size;
        fz_point origin;
        // The quad's corners when it is upright: ul = (x0, y0), ur = (x1,
        // y0), ll = (x0, y1), lr = (x1, y1); else the quad is in `skewed`.
        float x0, y0, x1, y1;
    };
    struct Skewed
    {
        int index;  // in `chars`
        fz_quad quad;
    };

    fz_rect mediabox{};
    std::vector<Block> blocks;
    std::vector<Line> lines;
    std::vector<Char> chars;
    std::vector<Skewed> skewed;  // in the order of their characters
};

} // namespace engine
