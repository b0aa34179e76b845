// The page-tree walk at open tells a node from a page by the bytes of the
// object stream a kid is stored in, without loading it, where those bytes
// tell for certain; elsewhere it loads the kid. Both ways must find the
// same tree: a document whose tree is stored in an object stream opens with
// the pages the same objects stored plainly give.

#include "engine/engine.h"
#include "engine/read/tree_scan.h"
#include "raw_pdf.h"

#include <QTest>

#include <vector>

namespace {

using raw_pdf::ref;

// The bytes of an object stream holding `bodies` as objects `numbers`, and
// its /N and /First.
struct Packed
{
    QByteArray data;
    int count = 0;
    int first = 0;
};

Packed pack(const QList<int> &numbers, const QList<QByteArray> &bodies)
{
    QByteArray header;
    QByteArray objects;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        header += QByteArray::number(numbers[i]) + ' ' + QByteArray::number(objects.size()) + ' ';
        objects += bodies[i] + '\n';
    }
    return {header + objects, int(bodies.size()), int(header.size())};
}

// A PDF file of `bodies` (objects 1, 2, ...; 1 is the catalog) with an
// object stream and a cross-reference stream. The objects `stored` are in
// the object stream, in that order, which holds `stream` when it is given
// (for a damaged stream) and else what `pack` makes of them.
QByteArray stored_pdf(const QList<QByteArray> &bodies, const QList<int> &stored, const Packed &stream = {})
{
    QList<QByteArray> stored_bodies;
    for (int number : stored)
        stored_bodies << bodies[number - 1];
    const Packed packed = stream.data.isEmpty() ? pack(stored, stored_bodies) : stream;
    const int stream_number = int(bodies.size()) + 1;
    const int xref_number = stream_number + 1;
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets(xref_number + 1, 0);
    for (int number = 1; number <= int(bodies.size()); ++number) {
        if (stored.contains(number))
            continue;
        offsets[number] = out.size();
        out += QByteArray::number(number) + " 0 obj\n" + bodies[number - 1] + "\nendobj\n";
    }
    offsets[stream_number] = out.size();
    out += QByteArray::number(stream_number) + " 0 obj\n<</Type/ObjStm/N " + QByteArray::number(packed.count)
           + "/First " + QByteArray::number(packed.first) + "/Length " + QByteArray::number(packed.data.size())
           + ">>\nstream\n" + packed.data + "\nendstream\nendobj\n";
    offsets[xref_number] = out.size();
    QByteArray rows;
    const auto row = [&](int type, qint64 field, int index) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field >> shift) & 0xFF);
        rows += char((index >> 8) & 0xFF);
        rows += char(index & 0xFF);
    };
    row(0, 0, 0xFFFF);
    for (int number = 1; number <= xref_number; ++number) {
        const qsizetype index = stored.indexOf(number);
        if (index >= 0)
            row(2, stream_number, int(index));
        else
            row(1, offsets[number], 0);
    }
    out += QByteArray::number(xref_number) + " 0 obj\n<</Type/XRef/Size " + QByteArray::number(xref_number + 1)
           + "/W[1 4 2]/Root 1 0 R/Length " + QByteArray::number(rows.size()) + ">>\nstream\n" + rows
           + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(offsets[xref_number]) + "\n%%EOF\n";
    return out;
}

// The same objects with a plain cross-reference table.
QByteArray plain_pdf(const QList<QByteArray> &bodies)
{
    raw_pdf::Writer w;
    for (const QByteArray &body : bodies)
        w.add(body);
    return w.finish(1);
}

const QByteArray content = "BT /Helv 24 Tf 72 700 Td (Page) Tj ET";
const QByteArray resources = "/Resources<</Font<</Helv<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>";

// A page tree whose root (2) holds the kid under test (3) and a page (4); the
// kid, when it is a node, holds pages 5 and 6. `kid` is the kid's
// dictionary, object 8 the name /Pages, for a /Type given by reference.
QList<QByteArray> tree_objects(const QByteArray &kid)
{
    const auto page = [](const QByteArray &parent, const QByteArray &box) {
        return "<</Type/Page/Parent " + parent + "/MediaBox[" + box + "]/Contents 7 0 R" + resources + ">>";
    };
    return {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 1>>",
        kid,
        page("2 0 R", "0 0 612 792"),
        page("3 0 R", "0 0 300 400"),
        page("3 0 R", "0 0 400 500"),
        "<</Length " + QByteArray::number(content.size()) + ">>\nstream\n" + content + "\nendstream",
        "/Pages",
    };
}

// The kids in an object stream, the root outside it: the walk loads the root
// first, and loading it from the stream would parse the kids with it.
const QList<int> tree_stored{3, 4, 5, 6, 8};

// The pages `document` shows: each page's size, or an empty size for a page
// that fails to load.
QList<QSizeF> pages_of(const QByteArray &bytes)
{
    const std::unique_ptr<engine::Document> document = engine::Document::open_memory(bytes);
    QList<QSizeF> sizes;
    for (int i = 0; i < document->page_count(); ++i) {
        try {
            sizes << document->load_page(i)->size();
        } catch (const engine::Error &) {
            sizes << QSizeF();
        }
    }
    return sizes;
}

const QByteArray node_kids = "/Kids[5 0 R 6 0 R]/Count 2";

} // namespace

Q_DECLARE_METATYPE(engine::StoredKind)

class TestPageTreeScan : public QObject
{
    Q_OBJECT

private slots:
    void stored_tree_opens_as_the_plain_one_data();
    void stored_tree_opens_as_the_plain_one();
    void stored_kind_data();
    void stored_kind();
    void stream_in_doubt_data();
    void stream_in_doubt();
    void object_listed_twice_is_the_first();
};

// Every kid whose bytes could fool a reading that looks for keys anywhere in
// them: the file with the tree in an object stream shows the pages the same
// objects stored plainly show, and as many as the tree holds.
void TestPageTreeScan::stored_tree_opens_as_the_plain_one_data()
{
    QTest::addColumn<QByteArray>("kid");
    QTest::addColumn<int>("pages");
    const QByteArray page_entries = "/Parent 2 0 R/MediaBox[0 0 200 300]/Contents 7 0 R" + resources;
    QTest::newRow("page") << "<</Type/Page" + page_entries + ">>" << 2;
    QTest::newRow("node") << "<</Type/Pages/Parent 2 0 R" + node_kids + ">>" << 3;
    QTest::newRow("page without /Type") << "<<" + page_entries + ">>" << 2;
    QTest::newRow("page without /Type, with /Kids and /MediaBox") << "<<" + page_entries + node_kids + ">>" << 2;
    QTest::newRow("node without /Type") << "<</Parent 2 0 R" + node_kids + ">>" << 3;
    QTest::newRow("node, /Type /Page in a nested dictionary")
        << "<</A<</Type/Page/MediaBox[0 0 1 1]>>/Type/Pages" + node_kids + ">>" << 3;
    QTest::newRow("node without /Type, /MediaBox in a nested dictionary")
        << "<</A<</B[<</MediaBox[0 0 1 1]>>]>>" + node_kids + ">>" << 3;
    QTest::newRow("node without /Type, /MediaBox in a string")
        << "<</S(/MediaBox[0 0 1 1])" + node_kids + ">>" << 3;
    QTest::newRow("node, /Type /Page in a string with escaped parentheses")
        << "<</S(a\\) /Type /Page \\(b (c) \\\\)/Type/Pages" + node_kids + ">>" << 3;
    QTest::newRow("node, /Type /Page in a hex string and a comment")
        << "<</H<2F54797065202F50616765>% >> /Type /Page\n/Type/Pages" + node_kids + ">>" << 3;
    QTest::newRow("page, /Kids in a nested dictionary and /Type /Pages in a string")
        << "<</Type/Page/S(/Type/Pages)/A<</Kids[5 0 R]>>" + page_entries + ">>" << 2;
    QTest::newRow("node whose /Type is a reference to /Pages") << "<</Type 8 0 R" + node_kids + ">>" << 3;
    QTest::newRow("page with arrays, reals, booleans, null and references")
        << "<</Type/Page/Rotate 0/UserUnit 1.0/Annots[]/Group<</S/Transparency/I true/K false>>/X null"
           "/B[[1 2 3 R 4]-.5 +7]"
               + page_entries + ">>"
        << 2;
    QTest::newRow("node, keys and values without white space")
        << QByteArray("<</Type/Pages/Kids[5 0 R 6 0 R]/Count 2/Parent 2 0 R>>") << 3;
    QTest::newRow("kid that is no dictionary") << QByteArray("42") << 2;
}

void TestPageTreeScan::stored_tree_opens_as_the_plain_one()
{
    QFETCH(QByteArray, kid);
    QFETCH(int, pages);
    const QList<QByteArray> objects = tree_objects(kid);
    const QList<QSizeF> plain = pages_of(plain_pdf(objects));
    const QList<QSizeF> stored = pages_of(stored_pdf(objects, tree_stored));
    QCOMPARE(stored, plain);
    QCOMPARE(stored.size(), pages);
}

// What the bytes of one stored object make it. A node is loaded; so is an
// object whose bytes leave room for doubt.
void TestPageTreeScan::stored_kind_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<engine::StoredKind>("kind");
    using engine::StoredKind;
    QTest::newRow("page") << QByteArray("<</Type/Page/MediaBox[0 0 1 1]>>") << StoredKind::page;
    QTest::newRow("node") << QByteArray("<</Type/Pages/Kids[1 0 R]>>") << StoredKind::load;
    QTest::newRow("annotation") << QByteArray("<</Type/Annot/Subtype/Link/Rect[0 0 1 1]>>") << StoredKind::page;
    QTest::newRow("no dictionary") << QByteArray("[1 2 3]") << StoredKind::page;
    QTest::newRow("/Type given twice") << QByteArray("<</Type/Page/Type/Pages/Kids[1 0 R]>>") << StoredKind::load;
    QTest::newRow("/Kids given twice, /MediaBox once")
        << QByteArray("<</Kids[]/MediaBox[0 0 1 1]/Kids[]>>") << StoredKind::load;
    QTest::newRow("/Type null") << QByteArray("<</Type null/MediaBox[0 0 1 1]>>") << StoredKind::load;
    QTest::newRow("/MediaBox null") << QByteArray("<</Kids[1 0 R]/MediaBox null>>") << StoredKind::load;
    QTest::newRow("/Type a string") << QByteArray("<</Type(Pages)>>") << StoredKind::load;
    QTest::newRow("/Type by reference") << QByteArray("<</Type 3 0 R/MediaBox[0 0 1 1]>>") << StoredKind::load;
    QTest::newRow("/Kids by reference, no /MediaBox") << QByteArray("<</Kids 3 0 R>>") << StoredKind::load;
    QTest::newRow("/MediaBox by reference") << QByteArray("<</Kids[1 0 R]/MediaBox 3 0 R>>") << StoredKind::page;
    QTest::newRow("/Type in a nested array's dictionary")
        << QByteArray("<</A[<</Type/Pages>>]/MediaBox[0 0 1 1]>>") << StoredKind::page;
    QTest::newRow("name that only begins like a key")
        << QByteArray("<</Types/Pages/Kidsx[1 0 R]>>") << StoredKind::page;
}

void TestPageTreeScan::stored_kind()
{
    QFETCH(QByteArray, object);
    QFETCH(engine::StoredKind, kind);
    const Packed packed = pack({5, 6}, {object, "<</Type/Page>>"});
    std::vector<engine::StoredObject> objects(2);
    QVERIFY(engine::scan_object_stream(reinterpret_cast<const unsigned char *>(packed.data.constData()),
                                       size_t(packed.data.size()), packed.count, packed.first, 10, objects.data()));
    QCOMPARE(objects[0].number, 5);
    QCOMPARE(objects[0].kind, kind);
    QCOMPARE(objects[1].number, 6);
    QCOMPARE(objects[1].kind, engine::StoredKind::page);
}

// A stream that MuPDF reads otherwise than from the header's offsets, refuses
// or repairs is not read from its bytes at all; its objects are loaded.
void TestPageTreeScan::stream_in_doubt_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("clean");
    const QByteArray page = "<</Type/Page>>";
    const QByteArray two = "5 0 6 15 " + page + '\n' + page;
    QTest::newRow("clean") << two << 2 << 9 << true;
    const QByteArray between = "\n%  >> ) ]\n\t\f\r\n";
    const QByteArray commented = "5 0 % c\n6 " + QByteArray::number(page.size() + between.size()) + "\n";
    QTest::newRow("clean, comments and white space between objects")
        << commented + page + between + page << 2 << int(commented.size()) << true;
    QTest::newRow("header shorter than /N") << two << 3 << 9 << false;
    QTest::newRow("header with a name") << "5 0 /Six 15 " + page + '\n' + page << 2 << 12 << false;
    QTest::newRow("object number out of range") << "5 0 60 15 " + page + '\n' + page << 2 << 10 << false;
    QTest::newRow("object number 0") << "5 0 0 15 " + page + '\n' + page << 2 << 9 << false;
    QTest::newRow("/First inside the header") << two << 2 << 6 << false;
    QTest::newRow("/First past the end") << two << 2 << 900 << false;
    QTest::newRow("offsets out of order") << "5 15 6 0 " + page + '\n' + page << 2 << 9 << false;
    QTest::newRow("string running into the next object")
        << "5 0 6 10 <</S(abc " + page + ")>>" << 2 << 9 << false;
    QTest::newRow("offset past the end") << "5 0 6 90 " + page + '\n' + page << 2 << 9 << false;
    QTest::newRow("object cut short") << "5 0 6 15 " + page + "\n<</Type/Page" << 2 << 9 << false;
    QTest::newRow("string without end") << "5 0 6 15 " + page + "\n<</S(a(b)>>" << 2 << 9 << false;
    QTest::newRow("two integers without R") << "5 0 6 15 " + page + "\n<</S 1 2>>" << 2 << 9 << false;
    QTest::newRow("R after one integer in an array") << "5 0 6 15 " + page + "\n<</S[1 R]>>" << 2 << 9 << false;
    QTest::newRow("keyword in a dictionary") << "5 0 6 15 " + page + "\n<</S obj>>" << 2 << 9 << false;
    QTest::newRow("key that is no name") << "5 0 6 15 " + page + "\n<<(S) 1>>" << 2 << 9 << false;
    QTest::newRow("name with # escape") << "5 0 6 15 " + page + "\n<</Ty#70e/Pages>>" << 2 << 9 << false;
    QTest::newRow("number glued to a name") << "5 0 6 15 " + page + "\n<</S 12ab>>" << 2 << 9 << false;
    QTest::newRow("lone >") << "5 0 6 15 " + page + "\n<</S>/T 1>>" << 2 << 9 << false;
    QTest::newRow("unclosed array") << "5 0 6 15 " + page + "\n<</S[1 2>>" << 2 << 9 << false;
    QTest::newRow("nesting 100 deep")
        << "5 0 6 15 " + page + "\n<</S" + QByteArray(100, '[') + QByteArray(100, ']') + ">>" << 2 << 9 << false;
}

void TestPageTreeScan::stream_in_doubt()
{
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(int, first);
    QFETCH(bool, clean);
    std::vector<engine::StoredObject> objects(static_cast<size_t>(count));
    QCOMPARE(engine::scan_object_stream(reinterpret_cast<const unsigned char *>(data.constData()),
                                        size_t(data.size()), count, first, 10, objects.data()),
             clean);
}

// A header that lists an object twice: MuPDF keeps the first, and so does the
// walk. With the node first, the tree holds the node's pages; with the page
// first, it holds the page.
void TestPageTreeScan::object_listed_twice_is_the_first()
{
    for (bool node_first : {true, false}) {
        const QByteArray node = "<</Type/Pages/Parent 2 0 R" + node_kids + ">>";
        const QByteArray page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]/Contents 7 0 R" + resources + ">>";
        const QList<QByteArray> objects = tree_objects(node_first ? node : page);
        QList<int> numbers = tree_stored;
        QList<QByteArray> bodies;
        for (int number : numbers)
            bodies << objects[number - 1];
        numbers << 3;
        bodies << (node_first ? page : node);
        const QList<QSizeF> stored = pages_of(stored_pdf(objects, tree_stored, pack(numbers, bodies)));
        QCOMPARE(stored, pages_of(plain_pdf(objects)));
    }
}

QTEST_GUILESS_MAIN(TestPageTreeScan)
#include "tst_page_tree_scan.moc"
