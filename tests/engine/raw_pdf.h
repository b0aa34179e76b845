#pragma once

// A PDF file written object by object, for tests and benchmarks whose
// documents need a particular object structure (separately stored copies of
// one font or image, shared or indirect objects) that fixtures::make_pdf does
// not give control of. Bodies are written as given; the writer adds the
// object headers, the cross-reference table and the trailer.

#include <QByteArray>
#include <QList>

namespace raw_pdf {

inline QByteArray ref(int num)
{
    return QByteArray::number(num) + " 0 R";
}

class Writer
{
public:
    // A number for an object whose body is set later (for forward references).
    int reserve()
    {
        bodies.append(QByteArray());
        return int(bodies.size());
    }

    void set(int num, const QByteArray &body) { bodies[num - 1] = body; }

    int add(const QByteArray &body)
    {
        const int num = reserve();
        set(num, body);
        return num;
    }

    // A stream object. `entries` are the dictionary's entries without the
    // brackets and without /Length, which is added (as a direct number, or as
    // a separate object when `indirect_length` is set).
    int add_stream(const QByteArray &entries, const QByteArray &data, bool indirect_length = false)
    {
        const int num = reserve();
        QByteArray length = QByteArray::number(data.size());
        if (indirect_length)
            length = ref(add(length));
        set(num, "<<" + entries + "/Length " + length + ">>\nstream\n" + data + "\nendstream");
        return num;
    }

    int count() const { return int(bodies.size()); }

    // The file with `root` as the catalog. With `break_xref` every offset in
    // the table is wrong, so that a reader has to rebuild it from the objects.
    QByteArray finish(int root, bool break_xref = false) const
    {
        QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            offsets.append(out.size());
            out += QByteArray::number(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        out += "xref\n0 " + QByteArray::number(bodies.size() + 1) + "\n0000000000 65535 f \n";
        for (qsizetype offset : offsets)
            out += QByteArray::number(break_xref ? offset + 3 : offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<</Size " + QByteArray::number(bodies.size() + 1) + "/Root " + ref(root) + ">>\nstartxref\n"
               + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }

private:
    QList<QByteArray> bodies;
};

} // namespace raw_pdf
