// The level-4 save: duplicate objects and identical streams merged by hashing
// (engine/write/dedup.cpp) before a level-2 write. Each document below is written
// object by object so that its duplicates are known; the saved file must hold
// exactly the objects that remain after merging, be no larger than MuPDF's own
// level-4 output of the same bytes, pass `qpdf --check`, and show every page
// pixel for pixel as the input does.

#include "engine/engine.h"
#include "raw_pdf.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using raw_pdf::ref;

// A 4 × 4 RGB image; `tweak` changes one byte of one pixel.
QByteArray image_data(bool tweak = false)
{
    QByteArray data;
    for (int i = 0; i < 48; ++i)
        data += char((i * 37 + 11) & 0xFF);
    if (tweak)
        data[20] = char(data[20] ^ 0x40);
    return data;
}

const QByteArray image_entries = "/Type/XObject/Subtype/Image/Width 4/Height 4/ColorSpace/DeviceRGB/BitsPerComponent 8";

struct Tree
{
    raw_pdf::Writer w;
    int catalog = w.reserve();
    int pages = w.reserve();
    QList<int> kids;

    int add_page(const QByteArray &resources, int contents)
    {
        const int page = w.add("<</Type/Page/Parent " + ref(pages) + "/MediaBox[0 0 300 300]/Resources " + resources
                               + "/Contents " + ref(contents) + ">>");
        kids << page;
        return page;
    }

    QByteArray finish(bool break_xref = false)
    {
        w.set(catalog, "<</Type/Catalog/Pages " + ref(pages) + ">>");
        QByteArray list;
        for (int kid : kids)
            list += ref(kid) + ' ';
        w.set(pages, "<</Type/Pages/Count " + QByteArray::number(kids.size()) + "/Kids[" + list.trimmed() + "]>>");
        return w.finish(catalog, break_xref);
    }
};

// Every page stores its own copy of one font, one graphics state, one image
// and one form that uses the font, behind its own XObject dictionary and its
// own resource dictionary; only the text of each page differs. The font,
// state and image copies are equal as they stand; the forms, the XObject
// dictionaries and then the resource dictionaries become equal only once the
// objects they point to have been merged.
// Kept: catalog, page tree, one each of the six shared objects, and every
// page with its content.
QByteArray copies_per_page(int pages, bool break_xref = false)
{
    Tree t;
    for (int p = 0; p < pages; ++p) {
        const int font = t.w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
        const int state = t.w.add("<</Type/ExtGState/ca 0.5>>");
        const int image = t.w.add_stream(image_entries, image_data());
        const int form = t.w.add_stream("/Type/XObject/Subtype/Form/BBox[0 0 100 30]/Resources<</Font<</F1 "
                                            + ref(font) + ">>>>",
                                        "BT /F1 10 Tf 2 10 Td (form text) Tj ET");
        const int xobjects = t.w.add("<</Im1 " + ref(image) + "/Fm1 " + ref(form) + ">>");
        const int resources = t.w.add("<</Font<</F1 " + ref(font) + ">>/ExtGState<</G1 " + ref(state)
                                      + ">>/XObject " + ref(xobjects) + ">>");
        const int contents = t.w.add_stream(
            "", "BT /F1 14 Tf 20 260 Td (Page " + QByteArray::number(p + 1)
                    + ") Tj ET q /G1 gs 0 0 1 rg 20 20 120 120 re f Q q 100 0 0 100 150 150 cm /Im1 Do Q "
                      "q 1 0 0 1 20 180 cm /Fm1 Do Q");
        t.add_page(ref(resources), contents);
    }
    return t.finish(break_xref);
}

// Three pages with an image and a content stream each; page 2's image and its
// content differ from page 1's in one byte (equal length, equal dictionary);
// page 3 repeats page 1 exactly, in separate objects. Only page 3's image,
// content and resources go: 14 objects, 11 kept.
// Without page 3 nothing is equal: all 10 objects stay.
QByteArray one_byte_apart(bool with_copy = true)
{
    Tree t;
    for (int p = 0; p < (with_copy ? 3 : 2); ++p) {
        const bool tweak = p == 1;
        const int image = t.w.add_stream(image_entries, image_data(tweak));
        const int resources = t.w.add("<</XObject<</Im1 " + ref(image) + ">>>>");
        const int contents = t.w.add_stream(
            "", QByteArray("q ") + (tweak ? "0.3" : "0.2") + " g 10 10 80 80 re f Q q 120 0 0 120 100 100 cm /Im1 Do Q");
        t.add_page(ref(resources), contents);
    }
    return t.finish();
}

// Three copies of one content stream, each with its /Length in an object of
// its own: the lengths are written into the streams, which then merge.
// 11 objects, 6 kept (catalog, tree, one content, three pages).
QByteArray indirect_lengths()
{
    Tree t;
    for (int p = 0; p < 3; ++p)
        t.add_page("<<>>", t.w.add_stream("", "0 0 1 rg 20 20 100 100 re f", true));
    return t.finish();
}

// Two pages whose dictionaries are equal (one content stream, referenced
// twice). MuPDF's own pass makes them one object, listed twice in /Kids;
// here both stay: 5 objects, 5 kept.
QByteArray equal_pages()
{
    Tree t;
    const int contents = t.w.add_stream("", "1 0 0 rg 30 30 200 100 re f");
    t.add_page("<<>>", contents);
    t.add_page("<<>>", contents);
    return t.finish();
}

// Two fonts that differ only in a reference to a missing object, which
// becomes null in both, so they merge. 8 objects, 7 kept.
QByteArray missing_references()
{
    Tree t;
    for (int p = 0; p < 2; ++p) {
        const int font = t.w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/FontDescriptor "
                                 + QByteArray::number(90 + p) + " 0 R>>");
        const int contents = t.w.add_stream(
            "", "BT /F1 20 Tf 30 150 Td (Missing " + QByteArray::number(p + 1) + ") Tj ET");
        t.add_page("<</Font<</F1 " + ref(font) + ">>>>", contents);
    }
    return t.finish();
}

// Square annotations pointing back at their pages (a cycle through /P and
// /Annots), each page with its own copy of one appearance stream and of one
// content stream: those copies merge, the annotations (different /P) do not.
// 14 objects, 10 kept.
QByteArray annotations_with_copies()
{
    Tree t;
    for (int p = 0; p < 3; ++p) {
        const int appearance = t.w.add_stream("/Type/XObject/Subtype/Form/BBox[0 0 60 40]",
                                              "0 0.6 0 rg 0 0 60 40 re f");
        const int annot = t.w.reserve();
        const int contents = t.w.add_stream("", "0.8 g 0 0 300 300 re f");
        const int page = t.w.add("<</Type/Page/Parent " + ref(t.pages)
                                 + "/MediaBox[0 0 300 300]/Resources<<>>/Contents " + ref(contents) + "/Annots["
                                 + ref(annot) + "]>>");
        t.kids << page;
        t.w.set(annot, "<</Type/Annot/Subtype/Square/Rect[" + QByteArray::number(40 + 30 * p)
                           + " 100 " + QByteArray::number(100 + 30 * p) + " 140]/P " + ref(page) + "/AP<</N "
                           + ref(appearance) + ">>>>");
    }
    return t.finish();
}

// Two equal linked lists of `length` dictionaries, each stored separately:
// only the two last ones are equal as they stand; merging them makes the two
// before them equal, and so on back to the heads, one step at a time.
// 4 + 2 × length objects; 4 + length kept.
QByteArray equal_chains(int length)
{
    Tree t;
    int heads[2] = {};
    for (int chain = 0; chain < 2; ++chain) {
        int next = 0;
        for (int i = 0; i < length; ++i)
            next = t.w.add("<</Value " + QByteArray::number(i) + (next ? "/Next " + ref(next) : QByteArray())
                           + ">>");
        heads[chain] = next;
    }
    const int contents = t.w.add_stream("", "0 0.5 0 rg 50 50 200 200 re f");
    t.add_page("<</Properties<</A " + ref(heads[0]) + "/B " + ref(heads[1]) + ">>>>", contents);
    return t.finish();
}

// A cross-reference table of `number` + 1 entries with six objects in it:
// object `number` is a second copy of the page's font. 6 objects, 5 kept.
QByteArray far_duplicate(int number)
{
    const QByteArray font = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    const QByteArray content = "BT /F1 20 Tf 40 200 Td (Near) Tj /F2 20 Tf 0 -40 Td (Far) Tj ET";
    const QList<QByteArray> objects{
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources<</Font<</F1 5 0 R/F2 "
            + QByteArray::number(number) + " 0 R>>>>>>",
        "<</Length " + QByteArray::number(content.size()) + ">>\nstream\n" + content + "\nendstream",
        font,
    };
    QByteArray out = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype far = out.size();
    out += QByteArray::number(number) + " 0 obj\n" + font + "\nendobj\n";
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += QByteArray::number(number) + " 1\n" + QByteArray::number(far).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<</Size " + QByteArray::number(number + 1) + "/Root 1 0 R>>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

int object_count(const QByteArray &pdf)
{
    // The writer renumbers densely from 1: the trailer's /Size is one more
    // than the number of objects.
    const QRegularExpression size(QStringLiteral("trailer\\s*<<\\s*/Size (\\d+)"));
    QRegularExpressionMatchIterator it = size.globalMatch(QString::fromLatin1(pdf));
    int last = -1;
    while (it.hasNext())
        last = it.next().captured(1).toInt();
    return last - 1;
}

QByteArray saved(const QByteArray &input, int garbage, bool library_dedup = false)
{
    const auto document = engine::Document::open_memory(input);
    engine::Document::SaveOptions options;
    options.garbage = garbage;
    options.library_dedup = library_dedup;
    return document->save_to_memory(options);
}

// qpdf's verdict: its exit code (0: no errors, no warnings) and what it said.
QPair<int, QString> qpdf_check(const QByteArray &pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("checked.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {-1, QStringLiteral("cannot write %1").arg(path)};
    file.close();
    QProcess qpdf;
    qpdf.setProcessChannelMode(QProcess::MergedChannels);
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (!qpdf.waitForFinished(60000))
        return {-1, QStringLiteral("qpdf did not run: %1").arg(qpdf.errorString())};
    return {qpdf.exitCode(), QString::fromLocal8Bit(qpdf.readAll())};
}

} // namespace

class TestDedup : public QObject
{
    Q_OBJECT

private slots:
    void level4_save_data();
    void level4_save();
    void without_duplicates_same_as_level2();
    void file_same_as_memory();
    void library_pass_still_available();
};

void TestDedup::level4_save_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("objects");
    QTest::addColumn<bool>("no_larger"); // compared with MuPDF's own level 4

    QTest::newRow("copies on every page, nested") << copies_per_page(4) << 2 + 6 + 2 * 4 << true;
    // More distinct objects than the hash table starts with room for.
    QTest::newRow("copies on 250 pages") << copies_per_page(250) << 2 + 6 + 2 * 250 << true;
    QTest::newRow("copies, cross-reference table rebuilt") << copies_per_page(5, true) << 2 + 6 + 2 * 5 << true;
    QTest::newRow("one stream byte apart is not merged") << one_byte_apart() << 11 << true;
    QTest::newRow("indirect stream lengths") << indirect_lengths() << 6 << true;
    QTest::newRow("missing references become null") << missing_references() << 7 << true;
    QTest::newRow("equal chains, merged back to their heads") << equal_chains(1000) << 4 + 1000 << true;
    QTest::newRow("annotation cycles, shared appearance") << annotations_with_copies() << 10 << true;
    // MuPDF's own pass visits every pair of table entries here (10^12 of
    // them): it is not run.
    QTest::newRow("sparse table of a million entries") << far_duplicate(1000000) << 5 << false;
    // MuPDF's pass merges the two pages and so writes one object less; its
    // file then fails qpdf's check.
    QTest::newRow("equal pages stay two pages") << equal_pages() << 5 << false;
}

void TestDedup::level4_save()
{
    QFETCH(QByteArray, input);
    QFETCH(int, objects);
    QFETCH(bool, no_larger);

    const QByteArray ours = saved(input, 4);
    QCOMPARE(object_count(ours), objects);

    if (no_larger) {
        const QByteArray library = saved(input, 4, true);
        QVERIFY2(ours.size() <= library.size(),
                 qPrintable(QStringLiteral("%1 bytes against MuPDF's %2").arg(ours.size()).arg(library.size())));
    }

    const auto [code, report] = qpdf_check(ours);
    QVERIFY2(code == 0, qPrintable(report));

    const auto before = engine::Document::open_memory(input);
    const auto after = engine::Document::open_memory(ours);
    QCOMPARE(after->page_count(), before->page_count());
    for (int i = 0; i < before->page_count(); ++i) {
        const QImage expected = before->load_page(i)->render(0.5);
        const QImage actual = after->load_page(i)->render(0.5);
        QVERIFY2(actual == expected, qPrintable(QStringLiteral("page %1 differs").arg(i + 1)));
    }
}

// With nothing to merge the level-4 file is byte for byte the level-2 file:
// the merging step changes nothing else.
void TestDedup::without_duplicates_same_as_level2()
{
    const QByteArray input = one_byte_apart(false);
    const QByteArray level4 = saved(input, 4);
    QCOMPARE(object_count(level4), 10);
    QCOMPARE(level4, saved(input, 2));
}

// Saving to a path merges as saving to memory does.
void TestDedup::file_same_as_memory()
{
    const QByteArray input = copies_per_page(4);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.pdf"));
    engine::Document::open_memory(input)->save(path, engine::Document::SaveOptions{});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved(input, 4));
}

// The comparison above relies on the option reaching MuPDF's own pass: on the
// nested copies that pass keeps the forms, XObject and resource dictionaries
// of every page (it compares them before the fonts and images they point to
// are merged).
void TestDedup::library_pass_still_available()
{
    QCOMPARE(object_count(saved(copies_per_page(4), 4, true)), 2 + 3 + 5 * 4);
}

QTEST_GUILESS_MAIN(TestDedup)
#include "tst_dedup.moc"
