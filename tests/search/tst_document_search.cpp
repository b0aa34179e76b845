// engine::Document::search_pages: every page searched on worker threads gives
// exactly what Page::search gives page by page, in page order, the first time
// and again from the kept texts; a page that fails ends the search after the
// pages before it.

#include "engine/engine.h"
#include "support/fixtures.h"

#include <QtTest>

using fixtures::Text;

namespace {

struct PageHits
{
    int index;
    QList<QRectF> hits;
    bool operator==(const PageHits &other) const { return index == other.index && hits == other.hits; }
};

// Sixty pages of varied text: some without the word, some with it many
// times, in other letter cases, hyphenated across a line end, rotated, and on
// a media box away from the origin.
QByteArray varied_pdf()
{
    QList<fixtures::Page> pages;
    for (int p = 0; p < 60; ++p) {
        fixtures::Page page;
        page.rotate = p % 11 == 5 ? 90 : 0;
        if (p % 13 == 7)
            page.media_box = QRectF(40, 25, 500, 700);
        for (int line = 0; line < 30; ++line) {
            QString text = QStringLiteral("plain words on line %1 of page %2 ").arg(line).arg(p);
            if ((p * 7 + line) % 9 == 0)
                text += QStringLiteral("needle ");
            if ((p + line) % 17 == 0)
                text += QStringLiteral("NeEdLe and needle again ");
            if (p % 4 == 0 && line == 10)
                text += QStringLiteral("nee-");
            if (p % 4 == 0 && line == 11)
                text = QStringLiteral("dle continues here ") + text;
            page.texts << Text{30, 40.0 + line * 20, 10, text};
        }
        pages << page;
    }
    return fixtures::make_pdf(pages);
}

QList<PageHits> page_by_page(const engine::Document &document, const QString &needle)
{
    QList<PageHits> all;
    for (int i = 0; i < document.page_count(); ++i)
        all << PageHits{i, document.load_page(i)->search(needle)};
    return all;
}

QList<PageHits> all_at_once(const engine::Document &document, const QString &needle)
{
    QList<PageHits> all;
    document.search_pages(needle, [&](int index, const QList<QRectF> &hits) { all << PageHits{index, hits}; });
    return all;
}

int hit_count(const QList<PageHits> &pages)
{
    int count = 0;
    for (const PageHits &page : pages)
        count += int(page.hits.size());
    return count;
}

} // namespace

class DocumentSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void same_hits_as_page_by_page_data();
    void same_hits_as_page_by_page();
    void failing_page_ends_search_after_the_pages_before_it();
    void opened_by_path_searches_alike();
};

void DocumentSearchTest::same_hits_as_page_by_page_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("found");
    QTest::newRow("a word on many pages") << QStringLiteral("needle") << true;
    QTest::newRow("letter case ignored") << QStringLiteral("NEEDLE") << true;
    QTest::newRow("a word on every line") << QStringLiteral("line") << true;
    QTest::newRow("two words") << QStringLiteral("needle again") << true;
    QTest::newRow("nowhere") << QStringLiteral("haystack") << false;
}

void DocumentSearchTest::same_hits_as_page_by_page()
{
    QFETCH(QString, needle);
    QFETCH(bool, found);
    const auto document = engine::Document::open_memory(varied_pdf());
    const QList<PageHits> expected = page_by_page(*document, needle);
    QCOMPARE(expected.size(), 60);
    QCOMPARE(hit_count(expected) > 0, found);

    // The first search extracts every page's text on the workers; the second
    // matches in the kept texts; a search for another word in between must
    // leave both alike.
    QCOMPARE(all_at_once(*document, needle), expected);
    all_at_once(*document, QStringLiteral("plain"));
    QCOMPARE(all_at_once(*document, needle), expected);
}

void DocumentSearchTest::failing_page_ends_search_after_the_pages_before_it()
{
    QList<fixtures::Page> pages;
    for (int p = 0; p < 40; ++p) {
        fixtures::Page page;
        page.texts << Text{72, 100, 14, QStringLiteral("needle on page %1").arg(p + 1)};
        pages << page;
    }
    // Page 24 (index 23) is object 4 + 2 * 23 = 50; its place in the page
    // tree points back at the tree itself, a cycle, so loading it fails.
    QByteArray pdf = fixtures::make_pdf(pages);
    pdf.replace(" 50 0 R ", " 2 0 R ");
    const auto document = engine::Document::open_memory(pdf);
    QCOMPARE(document->page_count(), 40);
    QVERIFY_THROWS_EXCEPTION(engine::Error, document->load_page(23));

    for (int attempt = 0; attempt < 2; ++attempt) {
        QList<int> reported;
        QVERIFY_THROWS_EXCEPTION(engine::Error,
                                 document->search_pages(QStringLiteral("needle"), [&](int index, const QList<QRectF> &hits) {
                                     QCOMPARE(hits.size(), 1);
                                     reported << index;
                                 }));
        QList<int> before;
        for (int i = 0; i < 23; ++i)
            before << i;
        QCOMPARE(reported, before);
    }
}

void DocumentSearchTest::opened_by_path_searches_alike()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("varied.pdf"));
    QVERIFY(fixtures::write_file(path, varied_pdf()));
    const auto document = engine::Document::open(path);
    QCOMPARE(document->bytes(), varied_pdf());
    // The file changes after the open: the workers still search what was
    // opened.
    QVERIFY(fixtures::write_file(path, fixtures::make_numbered_pdf(60)));
    QCOMPARE(all_at_once(*document, QStringLiteral("needle")), page_by_page(*document, QStringLiteral("needle")));
    QVERIFY(hit_count(all_at_once(*document, QStringLiteral("needle"))) > 0);
}

QTEST_GUILESS_MAIN(DocumentSearchTest)
#include "tst_document_search.moc"
