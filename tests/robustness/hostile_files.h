#pragma once

// Hostile PDF files made on the spot: broken structure, absurd numbers and
// compression bombs. Shared by the robustness tests and the fuzzer's corpus
// generator. Header-only; both link the test support library.

#include "support/fixtures.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <cstdint>

namespace hostile {

// A PDF file of `objects`, numbered from 1 in list order; object 1 is the catalog.
inline QByteArray assemble(const QList<QByteArray> &objects)
{
    return fixtures::assemble(objects, "1.7");
}

// A one-page file whose cross-reference table also lists an object numbered
// `number`: the table MuPDF builds has that many entries, although only a
// handful are in use.
inline QByteArray far_object_number(int number)
{
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << "
        "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        "<< /Length 44 >>\nstream\nBT /F1 24 Tf 72 700 Td (Hostile page) Tj ET\n\nendstream",
    };
    QByteArray out = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype far = out.size();
    out += QByteArray::number(number) + " 0 obj\n(far away)\nendobj\n";
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += QByteArray::number(number) + " 1\n" + QByteArray::number(far).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(number + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A stream object: `dict` holds the entries besides /Length.
inline QByteArray stream_object(const QByteArray &dict, const QByteArray &data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A zlib stream (what /FlateDecode reads) of `data`.
inline QByteArray zlib(const QByteArray &data)
{
    return qCompress(data).mid(4);  // qCompress puts the length in front
}

// A zlib stream that inflates to `prefix` followed by `repeats` × 258 more
// copies of prefix's last byte. It is written by hand (one fixed-Huffman
// block of 13-bit "copy 258 bytes from distance 1" codes), so a stream for
// gigabytes costs megabytes and no time to make; its repeating bit pattern
// in turn compresses well again, so that two /FlateDecode filters make a
// small file of it.
inline QByteArray inflating_run(const QByteArray &prefix, std::uint64_t repeats)
{
    QByteArray out("\x78\x01", 2);
    out.reserve(qsizetype(repeats * 13 / 8 + prefix.size() * 2 + 16));
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int width) {  // LSB first
        bits |= value << count;
        count += width;
        while (count >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    auto put_code = [&](std::uint32_t code, int width) {  // Huffman codes go MSB first
        std::uint32_t reversed = 0;
        for (int i = 0; i < width; ++i)
            reversed |= ((code >> i) & 1u) << (width - 1 - i);
        put(reversed, width);
    };
    put(1, 1);  // last block
    put(1, 2);  // fixed Huffman codes
    for (char c : prefix) {
        const auto byte = std::uint32_t(static_cast<unsigned char>(c));
        if (byte < 144)
            put_code(0x30 + byte, 8);
        else
            put_code(0x190 + byte - 144, 9);
    }
    for (std::uint64_t i = 0; i < repeats; ++i) {
        put_code(0xC5, 8);  // length 258 (symbol 285)
        put_code(0, 5);     // distance 1
    }
    put_code(0, 7);  // end of block
    if (count > 0)
        put(0, 8 - count);
    // The Adler-32 of what it inflates to is left out: nobody gets that far.
    out.append("\0\0\0\0", 4);
    return out;
}

// One page (objects 2 and 3) with `page_entries` added to its dictionary and
// `content` as its content stream; `extra` objects follow as 4, 5, ...
inline QByteArray one_page(const QByteArray &page_entries, const QByteArray &content,
                           const QList<QByteArray> &extra = {})
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_entries + " >>",
        stream_object({}, content),
    };
    objects += extra;
    return assemble(objects);
}

inline const QByteArray text_content = "BT /F1 24 Tf 72 700 Td (Hostile page) Tj ET\n";
inline const QByteArray font_resources =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

inline QByteArray with_media_box(const QByteArray &box)
{
    return one_page("/MediaBox " + box + " " + font_resources, text_content);
}

inline QByteArray with_rotate(const QByteArray &value)
{
    return one_page("/MediaBox [0 0 612 792] /Rotate " + value + " " + font_resources, text_content);
}

// A page tree whose second kid is the tree itself.
inline QByteArray page_tree_cycle()
{
    return assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + font_resources + " >>",
        stream_object({}, text_content),
    });
}

// A page that inherits its media box from a page tree node whose /Parent is
// the node itself: the page loads, its bounds cannot be found.
inline QByteArray parent_cycle()
{
    return assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + font_resources + " >>",
        stream_object({}, text_content),
    });
}

// Arrays and dictionaries nested `depth` deep, in the page dictionary and
// in the content stream.
inline QByteArray deep_nesting(int depth)
{
    const QByteArray arrays = QByteArray(depth, '[') + QByteArray(depth, ']');
    QByteArray dicts;
    for (int i = 0; i < depth; ++i)
        dicts += "<< /A ";
    dicts += "0";
    for (int i = 0; i < depth; ++i)
        dicts += " >>";
    return one_page("/MediaBox [0 0 612 792] " + font_resources + " /Deep " + arrays + " /Deeper " + dicts,
                    text_content + arrays + " pop\n" + dicts + " pop\n");
}

// A content stream that inflates to "(A" followed by gigabytes of "A": one
// string operand without end, which the content parser has to hold whole.
inline QByteArray content_bomb(std::uint64_t inflated_bytes)
{
    const QByteArray inner = inflating_run("(A", inflated_bytes / 258);
    const QByteArray outer = zlib(inner);
    return assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + font_resources + " >>",
        stream_object("/Filter [/FlateDecode /FlateDecode]", outer),
    });
}

// An image XObject that claims width × height RGB pixels, drawn over the
// whole page; its data is a small stream that inflates to `inflated_bytes`
// zeros (less than the claim: MuPDF pads what is missing).
inline QByteArray image_bomb(std::uint64_t width, std::uint64_t height, std::uint64_t inflated_bytes)
{
    const QByteArray twice_compressed = zlib(inflating_run(QByteArray(1, '\0'), inflated_bytes / 258));
    return one_page("/MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >>",
                    "q 612 0 0 792 0 0 cm /Im1 Do Q\n",
                    {stream_object("/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height "
                                       + QByteArray::number(height)
                                       + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode]",
                                   twice_compressed)});
}

// Three pages whose page tree root claims `count` pages.
inline QByteArray claimed_page_count(const QByteArray &count)
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count " + count + " >>",
    };
    for (int i = 0; i < 3; ++i)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + font_resources + " >>";
    objects << stream_object({}, text_content);
    return assemble(objects);
}

// Three pages whose file MuPDF rebuilds once the last page's content is read
// (the cross-reference table points a few bytes into that stream), and whose
// page tree root is defined a second time after the end of the file, claiming
// `count` pages: the rebuilt table takes that later definition.
inline QByteArray tree_replaced_by_rebuild(const QByteArray &count)
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    };
    for (const QByteArray content : {"6", "6", "7"})
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + content + " 0 R "
                       + font_resources + " >>";
    objects << stream_object({}, text_content) << stream_object({}, text_content);
    QByteArray out = assemble(objects);
    const qsizetype table = out.lastIndexOf("\nxref\n") + 1;
    const qsizetype entry = out.indexOf('\n', out.indexOf('\n', table) + 1) + 1 + 7 * 20;
    const qsizetype content = out.mid(entry, 10).toLongLong();
    out.replace(entry, 10, QByteArray::number(content + 3).rightJustified(10, '0'));
    return out + "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count " + count + " >>\nendobj\n";
}

// Three pages among null kids and a reference to no object, at the root and
// in an inner node written directly into the root's /Kids (as a writer may
// copy a damaged tree); MuPDF's page lookup would loop for ever on a null kid.
inline QByteArray null_kids()
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R null 99 0 R << /Type /Pages /Kids [null 4 0 R] /Count 2 >> 5 0 R] /Count 6 >>",
    };
    for (int i = 0; i < 3; ++i)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + font_resources + " >>";
    objects << stream_object({}, text_content);
    return assemble(objects);
}

// Five pages under two inner nodes that claim `first` and `second` pages
// (they hold 2 and 3), under a root that claims `root`.
inline QByteArray claimed_inner_counts(const QByteArray &root, const QByteArray &first, const QByteArray &second)
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + root + " >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count " + first + " >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count " + second + " >>",
    };
    for (int i = 0; i < 5; ++i)
        objects << "<< /Type /Page /Parent " + QByteArray(i < 2 ? "3" : "4")
                       + " 0 R /MediaBox [0 0 612 792] /Contents 10 0 R " + font_resources + " >>";
    objects << stream_object({}, text_content);
    return assemble(objects);
}

// A page that draws form 1, each form of `depth` drawing the next one twice
// and the last a small square: 2^depth squares, hours of drawing for a file
// of a few kilobytes. When `plain_page_after` is set, a second page with
// ordinary text follows.
inline QByteArray nested_forms(int depth, bool plain_page_after = false)
{
    const int first_form = plain_page_after ? 7 : 5;
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        plain_page_after ? QByteArray("<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>")
                         : QByteArray("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /X "
            + QByteArray::number(first_form) + " 0 R >> >> >>",
        stream_object({}, "/X Do\n"),
    };
    if (plain_page_after) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + font_resources + " >>";
        objects << stream_object({}, text_content);
    }
    for (int i = 0; i < depth; ++i) {
        const int number = first_form + i;
        const bool last = i == depth - 1;
        const QByteArray dict = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]"
                                + (last ? QByteArray()
                                        : " /Resources << /XObject << /X " + QByteArray::number(number + 1)
                                              + " 0 R >> >>");
        objects << stream_object(dict, last ? "0.5 g 10 10 20 20 re f\n" : "q /X Do Q q /X Do Q\n");
    }
    return assemble(objects);
}

// A page whose only font is `font` (a dictionary MuPDF cannot load, so it
// draws the text in its fallback font) and whose first line ends in a hyphen.
inline QByteArray damaged_font(const QByteArray &font)
{
    return one_page("/MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>",
                    "BT /F1 24 Tf 72 700 Td (Hostile hy-) Tj 0 -30 Td (phenation) Tj ET\n", {font});
}

// `bytes` with `flips` bytes replaced by random ones, reproducibly for `seed`.
inline QByteArray flip_bytes(QByteArray bytes, quint32 seed, int flips)
{
    QRandomGenerator random(seed);
    for (int i = 0; i < flips && !bytes.isEmpty(); ++i)
        bytes[qsizetype(random.bounded(quint32(bytes.size())))] = char(random.bounded(256u));
    return bytes;
}

} // namespace hostile
