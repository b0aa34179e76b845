#pragma once

// The documents bench_suite measures, generated on the spot (header only:
// every bench_*.cpp is built alone).
//
// - text_heavy_pdf: 500 letter pages of 10-point text, 48 lines each; the word
//   "lighthouse" is on line 7 of every page and on line 31 of every third page.
// - vector_heavy_pdf: two equal letter pages of a few thousand small filled
//   and stroked curves drawn with constant alpha over blended gradients, which
//   MuPDF takes more than 100 ms to rasterize at 150 %.
// - many_objects_pdf: 4,500 pages, each storing its own copy of one font, one
//   graphics state, one image and one form, behind its own XObject and
//   resource dictionaries, with a link annotation that repeats every 50 pages
//   and a content stream of the same length on every page: 9 objects a page,
//   40,502 in all, most of them duplicates. MuPDF's own level 4 compares the
//   raw bytes of every pair of those content streams.

#include "support/fixtures.h"

#include "../tests/engine/raw_pdf.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace suite {

constexpr int text_pages = 500;
constexpr int text_lines = 48;
constexpr const char *find_word = "lighthouse";

inline int find_word_count()
{
    return text_pages + (text_pages + 2) / 3;
}

inline QByteArray text_heavy_pdf()
{
    static const char *const words[] = {"harbour", "signal", "keeper", "tide", "beacon", "rock", "shore",
                                        "lantern", "storm", "chart", "current", "reef", "vessel", "night"};
    QList<fixtures::Page> pages;
    for (int p = 0; p < text_pages; ++p) {
        fixtures::Page page;
        for (int line = 0; line < text_lines; ++line) {
            QString text = QStringLiteral("%1.%2 ").arg(p + 1).arg(line + 1);
            for (int w = 0; w < 14; ++w)
                text += QLatin1String(words[(p * 7 + line * 3 + w * 5) % 14]) + QLatin1Char(' ');
            if (line == 6 || (line == 30 && p % 3 == 0))
                text += QLatin1String(find_word);
            page.texts << fixtures::Text{40, 50 + 14.5 * line, 10, text};
        }
        pages << page;
    }
    return fixtures::make_pdf(pages);
}

inline QByteArray vector_heavy_pdf(int paths = 3000)
{
    std::uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 1) & 0x7FFFFFFF) / double(0x7FFFFFFF);
    };
    auto num = [](double v) { return QByteArray::number(v, 'f', 2); };

    QByteArray ops = "q /GA gs\n";
    for (int i = 0; i < paths; ++i) {
        const double x = random() * 612;
        const double y = random() * 792;
        ops += num(random()) + ' ' + num(random()) + ' ' + num(random()) + " rg " + num(random()) + ' '
               + num(random()) + ' ' + num(random()) + " RG " + num(0.5 + 2 * random()) + " w\n";
        ops += num(x) + ' ' + num(y) + " m\n";
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c)
                ops += num(x + (random() - 0.5) * 14) + ' ' + num(y + (random() - 0.5) * 14) + ' ';
            ops += "c\n";
        }
        ops += i % 4 ? "h f\n" : "h S\n";
    }
    ops += "Q\n";
    for (int j = 0; j < 8; ++j)
        ops += "q /GB gs " + num(random() * 400) + ' ' + num(random() * 600) + " 200 190 re W n /Sh"
               + QByteArray::number(j % 2) + " sh Q\n";

    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int contents = w.add_stream("", ops);
    const int resources = w.add(
        "<</ExtGState<</GA<</ca 0.55/CA 0.7>>/GB<</ca 0.4/BM/Multiply>>>>/Shading<<"
        "/Sh0<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 0 612 792]/Function<</FunctionType 2/Domain[0 1]"
        "/C0[1 0 0]/C1[0 0 1]/N 1>>/Extend[true true]>>"
        "/Sh1<</ShadingType 3/ColorSpace/DeviceRGB/Coords[306 396 0 306 396 400]/Function<</FunctionType 2"
        "/Domain[0 1]/C0[1 1 0]/C1[0 0.5 0]/N 1>>/Extend[true true]>>>>>>");
    QByteArray kids;
    for (int p = 0; p < 2; ++p)
        kids += raw_pdf::ref(w.add("<</Type/Page/Parent " + raw_pdf::ref(tree) + "/MediaBox[0 0 612 792]/Resources "
                                   + raw_pdf::ref(resources) + "/Contents " + raw_pdf::ref(contents) + ">>"))
                + ' ';
    w.set(catalog, "<</Type/Catalog/Pages " + raw_pdf::ref(tree) + ">>");
    w.set(tree, "<</Type/Pages/Count 2/Kids[" + kids.trimmed() + "]>>");
    return w.finish(catalog);
}

constexpr int many_pages = 4500;

inline int many_objects()
{
    return 2 + 9 * many_pages;
}

inline QByteArray many_objects_pdf()
{
    QByteArray image;
    for (int i = 0; i < 32 * 32 * 3; ++i)
        image += char((i * 7) & 0xFF);

    // Every page's content has the same length and differs from the others
    // only in its last line, the page number.
    QByteArray body = "/G1 gs q 100 0 0 100 72 500 cm /Im1 Do Q q 1 0 0 1 300 300 cm /Fm1 Do Q\n";
    for (int line = 0; line < 24; ++line)
        body += "BT /F1 8 Tf 72 " + QByteArray::number(700 - 10 * line)
                + " Td (The harbour lights were lit at dusk, one after another along the shore.) Tj ET\n";
    body += "BT /F1 12 Tf 72 720 Td (Page ";

    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    QByteArray kids;
    for (int p = 0; p < many_pages; ++p) {
        const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
        const int state = w.add("<</Type/ExtGState/ca 0.5/CA 0.5>>");
        const int picture = w.add_stream(
            "/Type/XObject/Subtype/Image/Width 32/Height 32/ColorSpace/DeviceRGB/BitsPerComponent 8", image);
        const int form = w.add_stream("/Type/XObject/Subtype/Form/BBox[0 0 20 20]", "0 0 1 rg 0 0 20 20 re f");
        const int xobjects = w.add("<</Im1 " + raw_pdf::ref(picture) + "/Fm1 " + raw_pdf::ref(form) + ">>");
        const int resources = w.add("<</Font<</F1 " + raw_pdf::ref(font) + ">>/ExtGState<</G1 " + raw_pdf::ref(state)
                                    + ">>/XObject " + raw_pdf::ref(xobjects) + ">>");
        const int contents = w.add_stream("", body + QByteArray::number(p + 1).rightJustified(5, '0') + ") Tj ET");
        const int link = w.add("<</Type/Annot/Subtype/Link/Rect[0 0 " + QByteArray::number(p % 50)
                               + " 10]/Border[0 0 0]>>");
        kids += raw_pdf::ref(w.add("<</Type/Page/Parent " + raw_pdf::ref(tree) + "/MediaBox[0 0 612 792]/Resources "
                                   + raw_pdf::ref(resources) + "/Contents " + raw_pdf::ref(contents) + "/Annots["
                                   + raw_pdf::ref(link) + "]>>"))
                + ' ';
    }
    w.set(catalog, "<</Type/Catalog/Pages " + raw_pdf::ref(tree) + ">>");
    w.set(tree, "<</Type/Pages/Count " + QByteArray::number(many_pages) + "/Kids[" + kids.trimmed() + "]>>");
    return w.finish(catalog);
}

} // namespace suite
