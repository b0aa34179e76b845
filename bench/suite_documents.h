#pragma once

// The documents bench_suite measures, generated on the spot (header only:
// every bench_*.cpp is built alone).
//
// - text_heavy_pdf: 1,321 letter pages of 10-point text, 48 lines each (a
//   long manual); the word "lighthouse" is on line 7 of every page and on
//   line 31 of every third page, "breakwater" on line 20 of every fourth page
//   from the second on.
// - vector_heavy_pdf: two equal letter pages of tens of thousands of small
//   filled and stroked curves drawn with constant alpha over blended
//   gradients, which MuPDF takes more than a second to rasterize at 150 % on
//   one thread.
// - poster_pdf: two equal A0 pages (2384 x 3370 pt) drawn like a city map:
//   blocks filled with alpha, a grid of stroked streets, thousands of curves
//   and thousands of text labels.
// - jpeg_poster_pdf: two equal A0 pages, each one 3000 x 4240 photo-like
//   JPEG drawn over the whole page (the same image object on both).
// - heavy_content_pdf: two equal letter pages of `segments` short stroked
//   lines each (three operators a line: millions of operators in all), the
//   content that costs in proportion to itself, drawn in bands.
// - links_pdf: an index page with 600 /Link annotations over its page
//   numbers (each a /Dest to one of 40 pages of text that follow it).
// - many_objects_pdf: 4,500 pages, each storing its own copy of one font, one
//   graphics state, one image and one form, behind its own XObject and
//   resource dictionaries, with a link annotation that repeats every 50 pages
//   and a content stream of the same length on every page: 9 objects a page,
//   40,502 in all, most of them duplicates. MuPDF's own level 4 compares the
//   raw bytes of every pair of those content streams.

#include "support/fixtures.h"

#include "../tests/engine/raw_pdf.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

namespace suite {

constexpr int text_pages = 1321;
constexpr int text_lines = 48;
constexpr const char *find_word = "lighthouse";
constexpr const char *second_word = "breakwater";

inline int find_word_count()
{
    return text_pages + (text_pages + 2) / 3;
}

inline int second_word_count()
{
    return (text_pages + 2) / 4;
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
            if (line == 19 && p % 4 == 1)
                text += QLatin1String(second_word);
            page.texts << fixtures::Text{40, 50 + 14.5 * line, 10, text};
        }
        pages << page;
    }
    return fixtures::make_pdf(pages);
}

inline QByteArray vector_heavy_pdf(int paths = 28000)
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

constexpr double poster_width = 2384;
constexpr double poster_height = 3370;

inline QByteArray poster_pdf(int blocks = 5000, int curves = 700, int labels = 2500)
{
    std::uint32_t seed = 424242;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 1) & 0x7FFFFFFF) / double(0x7FFFFFFF);
    };
    auto num = [](double v) { return QByteArray::number(v, 'f', 2); };
    static const char *const names[] = {"Harbour St", "Beacon Rd", "Keeper Ln", "Tide Walk", "Reef Pl",
                                        "Lantern Sq", "Chart Row", "Shore Way", "Storm Ave", "Vessel Ct"};

    QByteArray ops = "q /GA gs\n";
    // Blocks: filled quadrilaterals in muted colours, with alpha.
    for (int i = 0; i < blocks; ++i) {
        const double x = random() * poster_width;
        const double y = random() * poster_height;
        const double w = 8 + random() * 30;
        const double h = 8 + random() * 30;
        ops += num(0.6 + 0.4 * random()) + ' ' + num(0.6 + 0.4 * random()) + ' ' + num(0.5 + 0.3 * random())
               + " rg " + num(x) + ' ' + num(y) + " m " + num(x + w) + ' ' + num(y + random() * 4) + " l "
               + num(x + w - random() * 4) + ' ' + num(y + h) + " l " + num(x) + ' ' + num(y + h) + " l h f\n";
    }
    // Streets: a grid of stroked lines, major and minor.
    ops += "1 1 1 RG\n";
    for (double x = 20; x < poster_width; x += 40)
        ops += QByteArray(int(x) % 200 == 20 ? "6 w " : "2.5 w ") + num(x) + " 0 m " + num(x + 30) + ' '
               + num(poster_height) + " l S\n";
    for (double y = 20; y < poster_height; y += 40)
        ops += QByteArray(int(y) % 200 == 20 ? "6 w " : "2.5 w ") + "0 " + num(y) + " m " + num(poster_width)
               + ' ' + num(y + 20) + " l S\n";
    // Rivers, paths and contours: stroked and filled curves.
    for (int i = 0; i < curves; ++i) {
        const double x = random() * poster_width;
        const double y = random() * poster_height;
        ops += num(random()) + ' ' + num(random()) + ' ' + num(random()) + " rg " + num(0.2 * random()) + ' '
               + num(0.3 * random()) + ' ' + num(0.5 + 0.5 * random()) + " RG " + num(0.5 + 2 * random())
               + " w " + num(x) + ' ' + num(y) + " m\n";
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c)
                ops += num(x + (random() - 0.5) * 60) + ' ' + num(y + (random() - 0.5) * 60) + ' ';
            ops += "c\n";
        }
        ops += i % 3 ? "S\n" : "h B\n";
    }
    ops += "Q\n0 0 0 rg\n";
    // Labels: street and place names in several sizes.
    for (int i = 0; i < labels; ++i)
        ops += "BT /F1 " + num(5 + random() * 9) + " Tf " + num(random() * (poster_width - 80)) + ' '
               + num(random() * poster_height) + " Td (" + names[i % 10] + ' ' + QByteArray::number(i) + ") Tj ET\n";

    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int contents = w.add_stream("", ops);
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    const int resources =
        w.add("<</Font<</F1 " + raw_pdf::ref(font) + ">>/ExtGState<</GA<</ca 0.85/CA 0.9>>>>>>");
    QByteArray kids;
    for (int p = 0; p < 2; ++p)
        kids += raw_pdf::ref(w.add("<</Type/Page/Parent " + raw_pdf::ref(tree) + "/MediaBox[0 0 "
                                   + num(poster_width) + ' ' + num(poster_height) + "]/Resources "
                                   + raw_pdf::ref(resources) + "/Contents " + raw_pdf::ref(contents) + ">>"))
                + ' ';
    w.set(catalog, "<</Type/Catalog/Pages " + raw_pdf::ref(tree) + ">>");
    w.set(tree, "<</Type/Pages/Count 2/Kids[" + kids.trimmed() + "]>>");
    return w.finish(catalog);
}

inline QByteArray jpeg_poster_pdf()
{
    // Smooth colour fields with fine detail, so that the JPEG is of a
    // photograph's size rather than a flat fill's.
    QImage photo(3000, 4240, QImage::Format_RGB32);
    std::uint32_t seed = 777;
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28);
            line[x] = qRgb((x / 12 + grain) & 0xFF, (y / 17 + (x ^ y) / 64 + grain) & 0xFF, ((x + y) / 23) & 0xFF);
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPG", 85);

    auto num = [](double v) { return QByteArray::number(v, 'f', 2); };
    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int image = w.add_stream("/Type/XObject/Subtype/Image/Width 3000/Height 4240/ColorSpace/DeviceRGB"
                                   "/BitsPerComponent 8/Filter/DCTDecode",
                                   jpeg);
    const int contents =
        w.add_stream("", "q " + num(poster_width) + " 0 0 " + num(poster_height) + " 0 0 cm /Im1 Do Q\n");
    const int resources = w.add("<</XObject<</Im1 " + raw_pdf::ref(image) + ">>>>");
    QByteArray kids;
    for (int p = 0; p < 2; ++p)
        kids += raw_pdf::ref(w.add("<</Type/Page/Parent " + raw_pdf::ref(tree) + "/MediaBox[0 0 "
                                   + num(poster_width) + ' ' + num(poster_height) + "]/Resources "
                                   + raw_pdf::ref(resources) + "/Contents " + raw_pdf::ref(contents) + ">>"))
                + ' ';
    w.set(catalog, "<</Type/Catalog/Pages " + raw_pdf::ref(tree) + ">>");
    w.set(tree, "<</Type/Pages/Count 2/Kids[" + kids.trimmed() + "]>>");
    return w.finish(catalog);
}

inline QByteArray heavy_content_pdf(int segments = 700000)
{
    std::uint32_t seed = 99;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % 10000);
    };
    QByteArray ops = "0.3 w\n";
    ops.reserve(qsizetype(segments) * 32);
    for (int i = 0; i < segments; ++i) {
        const int x = random() % 6000;
        const int y = random() % 7800;
        ops += QByteArray::number(x / 10.0 + 6, 'f', 1) + ' ' + QByteArray::number(y / 10.0 + 6, 'f', 1) + " m "
               + QByteArray::number(x / 10.0 + 6 + (i % 7), 'f', 1) + ' '
               + QByteArray::number(y / 10.0 + 6 + (i % 5), 'f', 1) + " l S\n";
    }
    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int contents = w.add_stream("", ops);
    QByteArray kids;
    for (int p = 0; p < 2; ++p)
        kids += raw_pdf::ref(w.add("<</Type/Page/Parent " + raw_pdf::ref(tree)
                                   + "/MediaBox[0 0 612 792]/Contents " + raw_pdf::ref(contents) + ">>"))
                + ' ';
    w.set(catalog, "<</Type/Catalog/Pages " + raw_pdf::ref(tree) + ">>");
    w.set(tree, "<</Type/Pages/Count 2/Kids[" + kids.trimmed() + "]>>");
    return w.finish(catalog);
}

constexpr int link_count = 600;
constexpr int link_target_pages = 40;

inline QByteArray links_pdf()
{
    static const char *const topics[] = {"anchorage", "beacon", "buoy", "channel", "current", "harbour",
                                         "jetty", "lantern", "mooring", "pilot", "quay", "reef"};
    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    const int resources = w.add("<</Font<</F1 " + raw_pdf::ref(font) + ">>>>");
    const int index_page = w.reserve();
    QList<int> targets;
    for (int p = 0; p < link_target_pages; ++p) {
        QByteArray body;
        for (int line = 0; line < 40; ++line)
            body += "BT /F1 10 Tf 50 " + QByteArray::number(740 - 17 * line) + " Td (" + topics[(p + line) % 12]
                    + " notes, page " + QByteArray::number(p + 2) + ", line " + QByteArray::number(line + 1)
                    + ") Tj ET\n";
        const int contents = w.add_stream("", body);
        targets << w.add("<</Type/Page/Parent " + raw_pdf::ref(tree) + "/MediaBox[0 0 612 792]/Resources "
                         + raw_pdf::ref(resources) + "/Contents " + raw_pdf::ref(contents) + ">>");
    }
    // Three columns of 50 entries, each with four page numbers, every one a link.
    QByteArray body;
    QByteArray annots;
    int made = 0;
    for (int column = 0; column < 3 && made < link_count; ++column) {
        for (int row = 0; row < 50 && made < link_count; ++row) {
            const int x = 36 + column * 190;
            const int y = 760 - row * 14;
            body += "BT /F1 7 Tf " + QByteArray::number(x) + ' ' + QByteArray::number(y) + " Td ("
                    + topics[(row + column) % 12] + ' ' + QByteArray::number(row + 50 * column) + ") Tj ET\n";
            for (int k = 0; k < 4 && made < link_count; ++k, ++made) {
                const int target = (made * 7) % link_target_pages;
                const int lx = x + 90 + k * 22;
                body += "BT /F1 7 Tf " + QByteArray::number(lx) + ' ' + QByteArray::number(y) + " Td ("
                        + QByteArray::number(target + 2) + ") Tj ET\n";
                annots += raw_pdf::ref(w.add("<</Type/Annot/Subtype/Link/Rect[" + QByteArray::number(lx - 1) + ' '
                                             + QByteArray::number(y - 2) + ' ' + QByteArray::number(lx + 14) + ' '
                                             + QByteArray::number(y + 8) + "]/Border[0 0 0]/Dest["
                                             + raw_pdf::ref(targets[target]) + "/XYZ 0 792 null]>>"))
                          + ' ';
            }
        }
    }
    const int contents = w.add_stream("", body);
    w.set(index_page, "<</Type/Page/Parent " + raw_pdf::ref(tree) + "/MediaBox[0 0 612 792]/Resources "
                          + raw_pdf::ref(resources) + "/Contents " + raw_pdf::ref(contents) + "/Annots["
                          + annots.trimmed() + "]>>");
    QByteArray kids = raw_pdf::ref(index_page);
    for (int target : targets)
        kids += ' ' + raw_pdf::ref(target);
    w.set(catalog, "<</Type/Catalog/Pages " + raw_pdf::ref(tree) + ">>");
    w.set(tree, "<</Type/Pages/Count " + QByteArray::number(link_target_pages + 1) + "/Kids[" + kids + "]>>");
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
