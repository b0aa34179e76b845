// Find joins a line ending in a hyphen to the next line of its block, as
// MuPDF's own page search does: the joined word is found (one rectangle on
// each line), the hyphen it took off is not; a hyphen before a new block, or
// alone on its line, stays. Where the text starts a paragraph is decided from
// where the joined line began. Searching a document opened again and again
// keeps no memory: the hyphen's font is let go with the document.

#include "engine/allocator.h"
#include "engine/engine.h"
#include "support/fixtures.h"

#include <QtTest>

namespace {

constexpr double font_size = 24;
constexpr double first_baseline = 100;  // page space, y down
constexpr double line_step = 30;        // 1.25 font sizes: the next line of a block

// A one-page PDF whose content `text` shows in /F1, a Type 3 font of its own
// (every glyph a box 500 units wide) with a ToUnicode map: codes 20-7E are
// ASCII, AD the soft hyphen, 90 U+2010 HYPHEN, 91 U+2011 NON-BREAKING HYPHEN.
QByteArray page_with(const QByteArray &text)
{
    QByteArray names;
    QByteArray procs;
    for (int code = 0x20; code <= 0xFF; ++code) {
        names += " /g" + QByteArray::number(code);
        procs += " /g" + QByteArray::number(code) + " 6 0 R";
    }
    QByteArray widths;
    for (int code = 0x20; code <= 0xFF; ++code)
        widths += " 500";
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CMapName /Boxes def 1 begincodespacerange <00> <FF> endcodespacerange\n"
                            "1 beginbfrange <20> <7E> <0020> endbfrange\n"
                            "3 beginbfchar <AD> <00AD> <90> <2010> <91> <2011> endbfchar\n"
                            "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const QByteArray glyph = "500 0 0 0 500 700 d1 0 0 500 700 re f";
    const auto stream = [](const QByteArray &data) {
        return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    return fixtures::assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(text),
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0]"
        " /CharProcs <<" + procs + " >> /Encoding << /Type /Encoding /Differences [32" + names + "] >>"
        " /FirstChar 32 /LastChar 255 /Widths [" + widths + "] /ToUnicode 7 0 R >>",
        stream(glyph),
        stream(cmap),
    });
}

// Content showing `lines` one under the other from x = 72, each line's text
// after its own x offset ("dx:text"; dx in points, relative to 72). A line
// starting with "|" opens a new text object.
QByteArray lines_content(const QStringList &lines)
{
    QByteArray content = "BT /F1 24 Tf";
    double x = 72;
    double y = 792 - first_baseline;
    bool first = true;
    for (QString line : lines) {
        const bool new_object = line.startsWith(QLatin1Char('|'));
        if (new_object)
            line.remove(0, 1);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const double line_x = 72 + line.left(colon).toDouble();
        const QByteArray shown = line.mid(colon + 1).toLatin1();
        if (new_object && !first) {
            content += " ET\nBT /F1 24 Tf 1 0 0 1 " + QByteArray::number(line_x) + " " + QByteArray::number(y) + " Tm";
        } else if (first) {
            content += " 1 0 0 1 " + QByteArray::number(line_x) + " " + QByteArray::number(y) + " Tm";
        } else {
            content += " " + QByteArray::number(line_x - x) + " " + QByteArray::number(-line_step) + " Td";
        }
        content += " <" + shown.toHex() + "> Tj";
        x = line_x;
        y -= line_step;
        first = false;
    }
    return content + " ET\n";
}

// The line (0 for the first) a hit rectangle lies on.
int line_of(const QRectF &hit)
{
    return qRound((hit.bottom() - first_baseline) / line_step);
}

} // namespace

class HyphenatedSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void lines_join_at_a_trailing_hyphen_data();
    void lines_join_at_a_trailing_hyphen();
    void searching_again_and_again_keeps_no_memory();
};

void HyphenatedSearchTest::lines_join_at_a_trailing_hyphen_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("needle");
    // The line of each hit rectangle, in order.
    QTest::addColumn<QList<int>>("hit_lines");

    const QStringList hyphen = {QStringLiteral("0:hyphen-"), QStringLiteral("0:ation")};
    QTest::newRow("hyphen-minus: the word") << hyphen << QStringLiteral("hyphenation") << QList<int>{0, 1};
    QTest::newRow("hyphen-minus: not the hyphen") << hyphen << QStringLiteral("hyphen-") << QList<int>{};
    QTest::newRow("hyphen-minus: no hyphen left") << hyphen << QStringLiteral("-") << QList<int>{};
    QTest::newRow("soft hyphen") << QStringList{QStringLiteral("0:hyphen\xAD"), QStringLiteral("0:ation")}
                                 << QStringLiteral("hyphenation") << QList<int>{0, 1};
    QTest::newRow("U+2010 hyphen") << QStringList{QStringLiteral("0:hyphen\x90"), QStringLiteral("0:ation")}
                                   << QStringLiteral("hyphenation") << QList<int>{0, 1};
    QTest::newRow("non-breaking hyphen") << QStringList{QStringLiteral("0:hyphen\x91"), QStringLiteral("0:ation")}
                                         << QStringLiteral("hyphenation") << QList<int>{0, 1};
    QTest::newRow("next line in a new text object")
        << QStringList{QStringLiteral("0:hyphen-"), QStringLiteral("|0:ation")} << QStringLiteral("hyphenation")
        << QList<int>{0, 1};
    QTest::newRow("three lines, two joins")
        << QStringList{QStringLiteral("0:tri-"), QStringLiteral("0:syl-"), QStringLiteral("0:labic")}
        << QStringLiteral("trisyllabic") << QList<int>{0, 1, 2};
    QTest::newRow("hyphen inside a line stays")
        << QStringList{QStringLiteral("0:well-known"), QStringLiteral("0:words")} << QStringLiteral("well-known")
        << QList<int>{0};
    QTest::newRow("hyphen alone on its line stays, the lines join")
        << QStringList{QStringLiteral("0:-"), QStringLiteral("0:ation")} << QStringLiteral("-ation")
        << QList<int>{0, 1};
    // A next line 100 pt down is a new block: the hyphen stays.
    QTest::newRow("new block after the hyphen: not joined")
        << QStringList{QStringLiteral("0:hyphen-"), QStringLiteral("0:"), QStringLiteral("0:"),
                       QStringLiteral("0:ation")}
        << QStringLiteral("hyphenation") << QList<int>{};
    QTest::newRow("new block after the hyphen: hyphen kept")
        << QStringList{QStringLiteral("0:hyphen-"), QStringLiteral("0:"), QStringLiteral("0:"),
                       QStringLiteral("0:ation")}
        << QStringLiteral("hyphen-") << QList<int>{0};
    // A paragraph whose first line is indented and ends in a hyphen: the
    // joined line keeps the indented start, so a new text object at the
    // margin on the line after next is a new paragraph, and its hyphen stays.
    const QStringList indented = {QStringLiteral("28:para-"), QStringLiteral("0:graph end-"),
                                  QStringLiteral("|0:ing")};
    QTest::newRow("indented start kept: new paragraph") << indented << QStringLiteral("end-") << QList<int>{1};
    QTest::newRow("indented start kept: not joined") << indented << QStringLiteral("ending") << QList<int>{};
    // The same lines in one text object: no paragraph is looked for.
    QTest::newRow("one text object: joined")
        << QStringList{QStringLiteral("28:para-"), QStringLiteral("0:graph end-"), QStringLiteral("0:ing")}
        << QStringLiteral("ending") << QList<int>{1, 2};
    // The other way round: the joined line began at the margin, the line it
    // took was indented; a new text object back at the margin continues the
    // paragraph and joins.
    QTest::newRow("margin start kept: joined")
        << QStringList{QStringLiteral("0:para-"), QStringLiteral("28:graph end-"), QStringLiteral("|0:ing")}
        << QStringLiteral("ending") << QList<int>{1, 2};
}

void HyphenatedSearchTest::lines_join_at_a_trailing_hyphen()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, needle);
    QFETCH(QList<int>, hit_lines);
    const QByteArray pdf = page_with(lines_content(lines));
    const std::unique_ptr<engine::Document> document = engine::Document::open_memory(pdf);
    const QList<QRectF> hits = document->load_page(0)->search(needle);
    QList<int> found;
    for (const QRectF &hit : hits)
        found << line_of(hit);
    QCOMPARE(found, hit_lines);

    // The document's search on its workers reads the same text.
    QList<QRectF> on_workers;
    document->search_pages(needle, [&](int, const QList<QRectF> &page_hits) { on_workers = page_hits; });
    QCOMPARE(on_workers, hits);
}

void HyphenatedSearchTest::searching_again_and_again_keeps_no_memory()
{
    const QByteArray pdf = page_with(lines_content({QStringLiteral("0:hyphen-"), QStringLiteral("0:ation")}));
    // Keeps the engine's context, and what it holds, the same throughout.
    const std::unique_ptr<engine::Document> keeper = engine::Document::open_memory(pdf);
    const auto open_and_find = [&] {
        const std::unique_ptr<engine::Document> document = engine::Document::open_memory(pdf);
        int hits = 0;
        document->search_pages(QStringLiteral("hyphenation"),
                               [&](int, const QList<QRectF> &page_hits) { hits += int(page_hits.size()); });
        hits += int(document->load_page(0)->search(QStringLiteral("hyphenation")).size());
        return hits;
    };
    QCOMPARE(open_and_find(), 4);
    const std::uint64_t after_first = engine::memory_in_use();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(open_and_find(), 4);
    QCOMPARE(engine::memory_in_use(), after_first);
}

QTEST_MAIN(HyphenatedSearchTest)
#include "tst_hyphenated_search.moc"
