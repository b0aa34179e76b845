// Stamps and signatures written into the pages.

#include "engine/stamp_layout.h"
#include "engine/write/cid_font.h"
#include "engine/write/content_ops.h"
#include "engine/write/flatten.h"
#include "engine/write/page_edit.h"
#include "engine/write/tags.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <map>

namespace engine {

namespace {

bool finite(double v)
{
    return std::isfinite(v);
}

// The fonts of one stamp as written: the PDF font and the code of each glyph.
struct WrittenFont
{
    explicit WrittenFont(fz_context *ctx) : ref(ctx) {}
    Owned<pdf_obj> ref;
    QByteArray name;       // in the page's /Font resources
    bool helvetica = false;
    QHash<quint32, quint32> code;  // layout glyph -> code in the content stream
};

} // namespace

void Document::insert_text(int index, QPointF baseline, const QString &text, double size)
{
    if (!finite(baseline.x()) || !finite(baseline.y()) || !finite(size))
        throw Error(QStringLiteral("The text's position or size is not a number"));

    const StampLayout layout = layout_stamp(text, size);
    if (!layout.missing.isEmpty())
        throw Error(QStringLiteral("No font available for the character U+%1")
                        .arg(QString::number(layout.missing.first(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));

    PageEdit edit(*d, index);
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    std::map<int, WrittenFont> fonts;

    std::map<int, QSet<quint32>> glyphs_of;
    for (const StampRun &run : layout.runs)
        for (const StampGlyph &glyph : run.glyphs)
            glyphs_of[run.font].insert(glyph.id);
    for (const auto &[font, glyphs] : glyphs_of) {
        WrittenFont &written = fonts.try_emplace(font, ctx).first->second;
        const StampFont &info = stamp_font(font);
        if (info.helvetica) {
            // The base-14 face, unembedded, in WinAnsi: codes are the characters'.
            written.helvetica = true;
            Owned<fz_font> helvetica(ctx);
            guarded(ctx, [&] {
                helvetica = fz_new_base14_font(ctx, "Helvetica");
                written.ref = pdf_add_simple_font(ctx, doc, helvetica.get(), PDF_SIMPLE_ENCODING_LATIN);
            });
        } else {
            const FontSubset subset = subset_stamp_font(font, glyphs);
            EmbeddedFont embedded;
            embedded.file = subset.data;
            embedded.cff = info.cff;
            embedded.base_name = subset_tag(subset.data) + '+' + postscript_name(info.name);
            embedded.box = font_box(subset.data);
            embedded.ascent = info.ascent * 1000;
            embedded.descent = -info.descent * 1000;
            std::map<quint32, QString> text_of;
            std::map<quint32, double> width_of;
            for (const StampRun &run : layout.runs) {
                if (run.font != font)
                    continue;
                for (const StampGlyph &glyph : run.glyphs) {
                    const quint32 code = subset.glyph.value(glyph.id);
                    width_of[code] = size > 0 ? glyph.advance / size * 1000 : 0;
                    // A glyph that shows different texts keeps the first.
                    if (!glyph.text.isEmpty() && text_of[code].isEmpty())
                        text_of[code] = glyph.text;
                }
            }
            for (const auto &[code, width] : width_of)
                embedded.widths.emplace_back(code, width);
            embedded.to_unicode = subset_unicode_cmap(text_of);
            written.code = subset.glyph;
            written.ref = add_cid_font(ctx, doc, embedded).release();
        }
        written.name = edit.add_resource(PDF_NAME(Font), written.ref.get(), "StampF");
    }

    // Text space to page space: the baseline starts at the point, glyphs
    // upright as the page is shown (y up in text space, down in page space).
    // Each glyph goes where the layout put it: a new position (Td) wherever
    // the reader's own advance (the font's widths) would not take it there.
    const fz_matrix text_matrix =
        fz_concat(fz_make_matrix(1, 0, 0, -1, float(baseline.x()), float(baseline.y())), edit.to_pdf);
    QByteArray ops = "q\nBT\n0 g\n" + pdf_matrix(text_matrix) + " Tm\n";
    QPointF line(0, 0);
    QPointF pen(0, 0);
    bool open = false;
    for (const StampRun &run : layout.runs) {
        const WrittenFont &written = fonts.at(run.font);
        if (open)
            ops += "> Tj\n";
        open = false;
        ops += '/' + written.name + ' ' + pdf_number(size) + " Tf\n";
        for (const StampGlyph &glyph : run.glyphs) {
            const QPointF target(glyph.origin.x(), -glyph.origin.y());
            if (!open || std::abs(target.x() - pen.x()) > 0.0005 || std::abs(target.y() - pen.y()) > 0.0005) {
                if (open)
                    ops += "> Tj\n";
                ops += pdf_number(target.x() - line.x()) + ' ' + pdf_number(target.y() - line.y()) + " Td <";
                open = true;
                line = pen = target;
            }
            if (written.helvetica) {
                const QList<uint> c = glyph.text.toUcs4();
                append_hex(ops, uint(std::max(0, fz_windows_1252_from_unicode(c.isEmpty() ? 32 : int(c[0])))), 1);
            } else {
                append_hex(ops, written.code.value(glyph.id), 2);
            }
            pen.rx() += glyph.advance;
        }
    }
    if (open)
        ops += "> Tj\n";
    ops += "ET\nQ\n";

    // What the view frames: the advance, the fonts' ascent and descent.
    const fz_rect area = fz_transform_rect(
        fz_make_rect(float(baseline.x()), float(baseline.y() - layout.ascent),
                     float(baseline.x() + layout.advance), float(baseline.y() + layout.descent)),
        edit.to_pdf);
    StructureEntry entry;
    entry.actual_text = text;
    const QByteArray beneath = flatten_annotations_under(edit, area);
    edit.append(beneath + tag_content(edit, ops, entry));
}

void Document::insert_image(int index, const QRectF &rect, const QByteArray &png)
{
    if (!finite(rect.x()) || !finite(rect.y()) || !finite(rect.width()) || !finite(rect.height()))
        throw Error(QStringLiteral("The image's rectangle is not a number"));

    PageEdit edit(*d, index);
    fz_context *ctx = edit.ctx;
    pdf_document *doc = edit.doc;
    Owned<fz_buffer> buffer(ctx);
    Owned<fz_image> image(ctx);
    Owned<pdf_obj> ref(ctx);
    guarded(ctx, [&] {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(png.constData()),
                                                size_t(png.size()));
        image = fz_new_image_from_buffer(ctx, buffer.get());
        // An image with alpha goes in with its alpha as a soft mask.
        ref = pdf_add_image(ctx, doc, image.get());
    });
    const QByteArray name = edit.add_resource(PDF_NAME(XObject), ref.get(), "StampIm");

    // The image's unit square (y up) onto the rectangle (page space, y down).
    const fz_matrix placement =
        fz_concat(fz_make_matrix(float(rect.width()), 0, 0, float(-rect.height()), float(rect.x()),
                                 float(rect.y() + rect.height())),
                  edit.to_pdf);
    const fz_rect area = fz_transform_rect(fz_make_rect(float(rect.left()), float(rect.top()), float(rect.right()),
                                                        float(rect.bottom())),
                                           edit.to_pdf);
    StructureEntry entry;
    entry.type = "Figure";
    entry.alt = QStringLiteral("Signature");
    entry.box = area;
    const QByteArray beneath = flatten_annotations_under(edit, area);
    edit.append(beneath + tag_content(edit, "q\n" + pdf_matrix(placement) + " cm\n/" + name + " Do\nQ\n", entry));
}

} // namespace engine
