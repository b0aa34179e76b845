#pragma once

// The one layout of a text stamp's glyphs, shared by the page view, printing
// and saving: which built-in fonts the text uses, its runs by font and
// direction, each run shaped by HarfBuzz over that font's own file. Drawing
// the glyphs it gives from the same font data is what makes screen, paper
// and saved file show the same shapes at the same advance.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

namespace engine {

// A font file a stamp is drawn with. All are built into the program (MuPDF's
// font data), so the view shows them on a machine without any fonts.
struct StampFont
{
    QByteArray data;        // the whole font file; a view of static data, never freed
    QString name;           // the face's family name, "Nimbus Sans" for Helvetica
    bool helvetica = false; // base-14 Helvetica: saved unembedded, WinAnsi codes
    bool cff = false;       // CFF outlines (an OpenType CFF or a bare CFF file)
    double ascent = 0;      // em fractions: above the baseline, positive
    double descent = 0;     // em fractions: below the baseline, positive
};

// The font of index `font`, from stamp_layout's runs.
const StampFont &stamp_font(int font);

struct StampGlyph
{
    quint32 id = 0;    // glyph index in the run's font; never 0 (.notdef)
    QPointF origin;    // points from the start of the baseline, x right, y down
    double advance = 0; // the font's own advance width, points
    QString text;      // the characters this glyph stands for; empty for the
                       // further glyphs of a cluster
};

// Glyphs of one font, left to right.
struct StampRun
{
    int font = 0;
    QList<StampGlyph> glyphs;
};

struct StampLayout
{
    QString text;           // what was laid out, and at what size (points)
    double size = 0;
    QList<StampRun> runs;   // left to right
    double advance = 0;     // points from the baseline start to the pen's end
    double ascent = 0;      // points: the highest ascent of the fonts used
    double descent = 0;     // points: the deepest descent of the fonts used
    QList<uint> missing;    // characters no built-in font has (not drawn)
};

// Lays out `text` at `size` points on a left-to-right line. Tabs count as
// spaces. Characters of the Windows code page 1252 go to Helvetica; the rest
// to the built-in sans face for their script (Noto Sans, Noto Sans Arabic,
// Hebrew, Devanagari, Thai, ...; Droid Sans Fallback for CJK), then to the
// library's other Noto faces, symbols, mathematics and emoji.
StampLayout layout_stamp(const QString &text, double size);

// A font file cut down to some of its glyphs.
struct FontSubset
{
    QByteArray data;               // an OpenType (CFF) or TrueType file
    QHash<quint32, quint32> glyph; // glyph index in the whole font -> in the subset
};

// The glyphs `glyphs` of the embeddable font `font` (not Helvetica), with
// hinting dropped and CFF subroutines inlined. Throws Error when HarfBuzz
// cannot subset the font.
FontSubset subset_stamp_font(int font, const QSet<quint32> &glyphs);

} // namespace engine
