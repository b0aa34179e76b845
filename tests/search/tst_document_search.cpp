// engine::Document::search_pages: every page searched on worker threads gives
// exactly what Page::search gives page by page, in page order, the first time
// and again from the kept texts; a page that fails ends the search after the
// pages before it, while a search of its own goes on past it and says so; a
// stopped search ends.

#include "engine/engine.h"
#include "support/fixtures.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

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
    void kept_texts_give_the_hits_of_the_page_data();
    void kept_texts_give_the_hits_of_the_page();
    void pages_with_links_and_annotations_give_the_hits_of_the_page();
    void failing_page_ends_search_after_the_pages_before_it();
    void opened_by_path_searches_alike();
    void started_search_goes_on_past_a_failing_page_data();
    void started_search_goes_on_past_a_failing_page();
    void stopped_search_ends_data();
    void stopped_search_ends();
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

void DocumentSearchTest::kept_texts_give_the_hits_of_the_page_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    QTest::newRow("upright") << QByteArray("BT /F1 14 Tf 100 300 Td (a needle and a Needle) Tj ET") << true;
    QTest::newRow("at 30 degrees") << QByteArray("BT /F1 14 Tf 0.866 0.5 -0.5 0.866 100 300 Tm (needle at an angle, needle) Tj ET") << true;
    QTest::newRow("going up") << QByteArray("BT /F1 14 Tf 0 1 -1 0 300 100 Tm (needle going up) Tj ET") << true;
    QTest::newRow("upside down") << QByteArray("BT /F1 14 Tf -1 0 0 -1 400 600 Tm (needle upside down) Tj ET") << true;
    QTest::newRow("sheared") << QByteArray("BT /F1 14 Tf 1 0 0.5 1 100 400 Tm (sheared needle) Tj ET") << true;
    QTest::newRow("upright and turned on one line")
        << QByteArray("BT /F1 14 Tf 100 500 Td (nee) Tj 0.9 0.1 -0.1 0.9 130 500 Tm (dle and needle) Tj ET") << true;
    QTest::newRow("lines and blocks")
        << QByteArray("BT /F1 12 Tf 72 700 Td (first needle) Tj 0 -14 Td (second line) Tj 0 -200 Td (a needle "
                      "far below) Tj ET BT /F1 30 Tf 300 100 Td (needle) Tj ET") << true;
    QTest::newRow("no text") << QByteArray("0 0 1 rg 10 10 100 100 re f") << false;
}

// The hits of a page searched from its kept text, whatever the text's
// direction, are those of its own page search, rectangle for rectangle.
void DocumentSearchTest::kept_texts_give_the_hits_of_the_page()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QList<fixtures::Page> pages(3);
    pages[0].texts << Text{72, 100, 12, QStringLiteral("an upright needle")};
    pages[1].raw_content = content;
    pages[2].raw_content = content;
    pages[2].rotate = 90;
    const auto document = engine::Document::open_memory(fixtures::make_pdf(pages));
    const QList<PageHits> expected = page_by_page(*document, QStringLiteral("needle"));
    QVERIFY(!expected[0].hits.isEmpty());
    QCOMPARE(!expected[1].hits.isEmpty(), found);
    QCOMPARE(all_at_once(*document, QStringLiteral("needle")), expected);
    QCOMPARE(all_at_once(*document, QStringLiteral("needle")), expected);
}

namespace {

QByteArray stream(const QByteArray &dict, const QByteArray &data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Three pages whose annotations Find does not read: links to a named
// destination, to a page, to an object that is not there and through a
// GoTo action to a name that no tree holds; a text field whose appearance
// shows "needle"; a turned page on a media box away from the origin; an
// /Annots that names a missing object.
QByteArray annotated_pdf()
{
    const QByteArray font = "/Resources << /Font << /F1 3 0 R >> >>";
    return fixtures::assemble({
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 16 0 R >> >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R " + font
            + " /Annots [10 0 R 11 0 R 12 0 R 13 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [30 40 600 800] /Rotate 90 /Contents 8 0 R " + font
            + " /Annots [11 0 R 14 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R " + font + " /Annots 99 0 R >>",
        stream({}, "BT /F1 14 Tf 72 700 Td (a needle with links) Tj ET"),
        stream({}, "BT /F1 14 Tf 72 500 Td (needle on a turned page) Tj ET"),
        stream({}, "BT /F1 14 Tf 72 300 Td (needle and NEEDLE) Tj ET"),
        "<< /Type /Annot /Subtype /Link /Rect [70 690 200 720] /Dest (chapter) >>",
        "<< /Type /Annot /Subtype /Link /Rect [70 600 200 620] /Dest [6 0 R /XYZ 0 792 0] >>",
        "<< /Type /Annot /Subtype /Link /Rect [70 560 200 580] /Dest [77 0 R /Fit] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (field) /V (needle) /Rect [72 100 300 130] "
        "/AP << /N 15 0 R >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [70 400 200 420] /A << /S /GoTo /D (nowhere) >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 228 30] " + font, "BT /F1 12 Tf 2 10 Td (needle) Tj ET"),
        "<< /Names [(chapter) [5 0 R /XYZ 0 792 0]] >>",
    });
}

} // namespace

// Pages with links and annotations: the same hits as their own page search,
// in the same page space, and none from the annotations' appearances.
void DocumentSearchTest::pages_with_links_and_annotations_give_the_hits_of_the_page()
{
    const auto document = engine::Document::open_memory(annotated_pdf());
    QCOMPARE(document->page_count(), 3);
    const QList<PageHits> expected = page_by_page(*document, QStringLiteral("needle"));
    QCOMPARE(expected[0].hits.size(), 1);
    QCOMPARE(expected[1].hits.size(), 1);
    QCOMPARE(expected[2].hits.size(), 2);
    QCOMPARE(all_at_once(*document, QStringLiteral("needle")), expected);
    QCOMPARE(all_at_once(*document, QStringLiteral("needle")), expected);
}

namespace {

// `pages` pages of one line with "needle".
QByteArray needles_pdf(int pages)
{
    QList<fixtures::Page> list;
    for (int p = 0; p < pages; ++p) {
        fixtures::Page page;
        page.texts << Text{72, 100, 14, QStringLiteral("needle on page %1").arg(p + 1)};
        list << page;
    }
    return fixtures::make_pdf(list);
}

// Forty such pages; the page of index `failing` (page 24 unless told)
// cannot be searched. It is object 4 + 2 * `failing`, made its own parent
// without a media box (a rewrite of the same length, so the cross-reference
// table still holds): it is a page of the tree, but its bounds cannot be
// found. (Empty if the fixture's layout changed.)
QByteArray one_failing_page_pdf(int failing = 23)
{
    QByteArray pdf = needles_pdf(40);
    const QByteArray number = QByteArray::number(4 + 2 * failing);
    // From the line start: object 4 is not object 14.
    const QByteArray page_object = "\n" + number + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox";
    // The parent's number takes the room of "2" and as many spaces as it needs.
    QByteArray type = "/Type /Page";
    type.remove(5, number.size() - 1);
    const QByteArray broken = "\n" + number + " 0 obj\n<< " + type + " /Parent " + number + " 0 R /MediaBax";
    if (pdf.count(page_object) != 1 || broken.size() != page_object.size())
        return QByteArray();
    return pdf.replace(page_object, broken);
}

} // namespace

void DocumentSearchTest::failing_page_ends_search_after_the_pages_before_it()
{
    const QByteArray pdf = one_failing_page_pdf();
    QVERIFY(!pdf.isEmpty());
    const auto document = engine::Document::open_memory(pdf);
    QCOMPARE(document->page_count(), 40);
    QVERIFY_THROWS_EXCEPTION(engine::Error, document->load_page(23)->search(QStringLiteral("needle")));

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

void DocumentSearchTest::started_search_goes_on_past_a_failing_page_data()
{
    QTest::addColumn<int>("failing");
    QTest::newRow("page 24") << 23;
    QTest::newRow("the first page") << 0;
    QTest::newRow("the second page") << 1;
    QTest::newRow("the last page") << 39;
}

// A search of its own goes on after a page fails, wherever the page lies in
// the stretch of pages a worker takes: every other page's hits are there,
// and the result names the failed page rather than passing for complete; a
// second search finds the same.
void DocumentSearchTest::started_search_goes_on_past_a_failing_page()
{
    QFETCH(int, failing);
    const QByteArray pdf = one_failing_page_pdf(failing);
    QVERIFY(!pdf.isEmpty());
    const auto document = engine::Document::open_memory(pdf);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::unique_ptr<engine::Search> search = document->start_search(QStringLiteral("needle"));
        QVERIFY(search->wait(60000));
        QVERIFY(search->finished());
        QCOMPARE(search->pages_done(), 40);
        const engine::Search::Result &result = search->result();
        QVERIFY(!result.cancelled);
        QCOMPARE(result.failed_pages, 1);
        QCOMPARE(result.first_failed, failing);
        QVERIFY(result.first_error);
        QVERIFY(!result.failure.isEmpty());
        QCOMPARE(int(result.pages.size()), 40);
        for (int index = 0; index < 40; ++index)
            QCOMPARE(result.pages[size_t(index)].size(), index == failing ? 0 : 1);
    }
}

void DocumentSearchTest::stopped_search_ends_data()
{
    QTest::addColumn<bool>("close_document");
    // Stopped once this many pages are done (0: at once).
    QTest::addColumn<int>("after_pages");
    QTest::newRow("cancelled") << false << 0;
    QTest::newRow("its document closed") << true << 0;
    QTest::newRow("cancelled midway") << false << 400;
    QTest::newRow("its document closed midway") << true << 400;
}

// A search stopped while it runs ends: cancelled, it says so; with its
// document closed, the pages it did not reach count as failed, so what it
// found never passes for every hit. The pages done before the stop keep
// their hits. Both leave nothing behind (the sanitizer build checks the
// memory).
void DocumentSearchTest::stopped_search_ends()
{
    QFETCH(bool, close_document);
    QFETCH(int, after_pages);
    auto document = engine::Document::open_memory(needles_pdf(1500));
    std::atomic<bool> told{false};
    const std::unique_ptr<engine::Search> search =
        document->start_search(QStringLiteral("needle"), [&] { told = true; });
    while (search->pages_done() < after_pages && !search->finished())
        QThread::msleep(1);
    if (close_document)
        document.reset();
    else
        search->cancel();
    QVERIFY(search->wait(60000));
    const engine::Search::Result &result = search->result();
    int found = 0;
    for (const QList<QRectF> &hits : result.pages) {
        QVERIFY(hits.size() <= 1);
        found += int(hits.size());
    }
    QVERIFY(found >= after_pages);
    QCOMPARE(int(result.pages.size()), 1500);
    if (close_document) {
        QVERIFY(!result.cancelled);
        QCOMPARE(found + result.failed_pages, 1500);
    } else {
        QVERIFY(result.cancelled);
        QCOMPARE(result.failed_pages, 0);
    }
    // Told on the search's thread just after the end that wait() sees.
    QTRY_VERIFY(told);
}

QTEST_GUILESS_MAIN(DocumentSearchTest)
#include "tst_document_search.moc"
