/*
 * Builds PDF files as bytes in memory. make_pdf turns pages into a list of object bodies, and
 * assemble numbers them by position and adds the header, cross-reference table and trailer. The
 * bodies refer to each other by literal numbers, so the order in which they are appended must
 * agree with those numbers.
 */
#include "support/fixtures.h"

#include <QFile>

namespace fixtures {

namespace {

// Parentheses delimit a PDF string and a backslash escapes, so each gets a backslash in front: a(b
// becomes (a\(b).
QByteArray pdf_string(const QString &text)
{
    QByteArray out = "(";
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

QByteArray number(double value)
{
    // PDF has no exponent notation, so the fixed format is required; 72 gives 72.0000.
    return QByteArray::number(value, 'f', 4);
}

} // namespace

QByteArray make_pdf(const QList<Page> &pages)
{
    // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, content.
    QList<QByteArray> objects;
    QByteArray kids;
    // Page i is object 4 + 2i and its content 5 + 2i, so the third page is 8 and its content 9.
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    for (int i = 0; i < pages.size(); ++i) {
        const Page &page = pages[i];
        // A rectangle counts as null when its width and height are both zero, even if it has an
        // offset.
        const QRectF box = page.media_box.isNull() ? QRectF(0, 0, page.width, page.height) : page.media_box;
        QByteArray content = page.raw_content;
        // Keeps the last raw operator apart from the BT or endstream that follows.
        if (!content.isEmpty() && !content.endsWith('\n'))
            content += '\n';
        for (const Text &text : page.texts) {
            const double x = box.left() + text.x;
            // PDF's y runs upwards, so box.top() is the lower edge here: y = 72 on a 792 point
            // page at the origin becomes 720.
            const double y = box.top() + box.height() - text.y;
            content += "BT /F1 " + number(text.size) + " Tf " + number(x) + " " + number(y) + " Td "
                       + pdf_string(text.text) + " Tj ET\n";
        }
        QByteArray dict = "<< /Type /Page /Parent 2 0 R /MediaBox [" + number(box.left()) + " " + number(box.top())
                          + " " + number(box.right()) + " " + number(box.bottom())
                          + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(5 + 2 * i)
                          + " 0 R";
        if (page.rotate)
            dict += " /Rotate " + QByteArray::number(page.rotate);
        dict += " >>";
        objects << dict;
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
    }

    return assemble(objects);
}

QByteArray assemble(const QList<QByteArray> &objects, const QByteArray &version)
{
    QByteArray out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because a table entry must point at its "N 0 obj"
        // line.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count includes entry 0, the head of the free list. Each entry must be exactly 20 bytes,
    // hence the ten padded digits and the space before the newline.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray make_numbered_pdf(int count, double width, double height)
{
    QList<Page> pages;
    for (int i = 0; i < count; ++i) {
        Page page;
        page.width = width;
        page.height = height;
        page.texts << Text{36, 48, 18, QStringLiteral("Page %1").arg(i + 1)};
        pages << page;
    }
    return make_pdf(pages);
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace fixtures
