#pragma once

// Engine-internal: the fonts stamps are drawn with, all built into the
// program, and the choice of one for each character.

#include "engine/mupdf/context.h"
#include "engine/stamp_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <hb.h>

#include <memory>
#include <mutex>
#include <vector>

namespace engine {

// A font file in the program's memory: a face of it (`subfont`) in a
// collection.
struct FontData
{
    const unsigned char *data = nullptr;
    int length = 0;
    int subfont = 0;
};

// A registered font: its file, and HarfBuzz's (or, for the bare CFF of
// Helvetica, FreeType's) view of it. Registered fonts live as long as the
// process, like the data they view.
struct FontEntry
{
    FontData file;
    StampFont info;
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
    FT_Face ft = nullptr;
    double units_per_em = 1000;
};

struct Registry
{
    std::mutex mutex;
    std::vector<std::unique_ptr<FontEntry>> entries;
    FT_Library freetype = nullptr;
};

// The process's registry, never destroyed: fonts outlive every user.
Registry &registry();

// Helvetica is always font 0.
constexpr int helvetica_font = 0;

// Registers Helvetica as font 0 if nothing is registered yet. Call with the
// registry locked.
void register_helvetica(Registry &r, fz_context *ctx);

// The index of the font over `file`, registering it on first use; -1 when the
// file cannot be read as a font. Call with the registry locked.
int font_index(Registry &r, const FontData &file, bool helvetica);

// The glyph of `c` in the font, 0 when it has none.
quint32 nominal_glyph(const FontEntry &entry, uint c);

// The font for character `c`, or -1. A character of the Windows code page
// 1252 always takes Helvetica, its spaces and punctuation too. Any other mark
// or neutral character stays with `previous`, the font of the character
// before it (-1 for none), where that font has it. Call with the registry
// locked.
int choose_font(Registry &r, fz_context *ctx, uint c, int previous);

} // namespace engine
