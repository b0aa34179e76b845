// Text search in the window: Find, Next and Return stepping through the hits
// of the whole document, the status text, the highlight on the page and the
// scroll that brings the current hit into the middle of the view.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"
#include "view/view_math.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

using fixtures::Text;

// Six pages; "needle" twice on the second page and once on the fifth.
QByteArray six_pages()
{
    // Page indexes count from 0 and the printed numbers from 1: the hits lie on indexes 1, 1 and
    // 4. The baselines at 150 and 420 keep the two on index 1 far apart, so their highlights
    // cannot overlap.
    QList<fixtures::Page> pages;
    for (int i = 0; i < 6; ++i) {
        fixtures::Page page;
        page.texts << Text{36, 48, 18, QStringLiteral("Page %1 of the haystack").arg(i + 1)};
        pages << page;
    }
    pages[1].texts << Text{100, 150, 14, QStringLiteral("a needle here")}
                   << Text{100, 420, 14, QStringLiteral("and a needle there")};
    pages[4].texts << Text{300, 600, 14, QStringLiteral("the last needle")};
    return fixtures::make_pdf(pages);
}

// One page with "target" at (x, y).
QByteArray target_at(double x, double y)
{
    fixtures::Page page;
    page.texts << Text{x, y, 14, QStringLiteral("target")};
    return fixtures::make_pdf({page});
}

// Pixels of the page view inside `area` that show the yellow highlight.
int highlighted_pixels(const PDFLayoutTest &window, const QRect &area)
{
    // Grabbing the widget paints it as it would be shown now, so the highlight counted is that of
    // the current state and not of an earlier frame.
    const QImage image = window.page_view->grab().toImage();
    int count = 0;
    // Clipped to the image, so an area reaching over its edge reads no pixel outside it.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White paper fails on the difference (255 - 255 = 0) and black ink on the red; yellow
            // laid half over white, about (255, 255, 128), passes with a difference of 127.
            if (c.red() > 140 && c.blue() < 170 && c.red() - c.blue() > 60)
                ++count;
        }
    return count;
}

// The rectangle of hit `index` in the page view's pixels, by the view's own highlight_rect and the
// scale of the last render. The hit must exist, so tests that drop the hits take the area
// beforehand.
QRect match_area(const PDFLayoutTest &window, int index)
{
    return highlight_rect(window.search_matches[index].rect, window.render_scale);
}

// Several rounds, because handling one posted event can post the next: a render may post a scroll,
// which must also have run before the scroll bars are read.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A shown window with a scripted dialog seam.
struct Viewer
{
    PDFLayoutTest window;
    // Owned by the window from the constructor on; this pointer only lets the tests script the
    // answers and read the calls, and it holds as long as the window keeps these prompts.
    FakePrompts *prompts = new FakePrompts;
    QTemporaryDir dir;
    int opened = 0;

    Viewer() { window.prompts.reset(prompts); }

    bool show()
    {
        window.show();
        // Clicks, focus and scroll ranges depend on a window that is really laid out and shown, so
        // a test stops here if it never is.
        return QTest::qWaitForWindowExposed(&window);
    }

    // Opens `bytes` through the Open button's handler and lets the posted
    // first render run.
    bool open(const QByteArray &bytes)
    {
        // Each call writes a new file, doc1.pdf, doc2.pdf and so on, so a second open never
        // overwrites the file of the document still open.
        const QString path = dir.filePath(QStringLiteral("doc%1.pdf").arg(++opened));
        if (!fixtures::write_file(path, bytes))
            return false;
        // The answer must be queued before open_pdf() runs, as the handler asks for the path while
        // it runs.
        prompts->open_answers << path;
        window.open_pdf();
        settle();
        // The document alone would not show that a second open failed, since one may be there from
        // the first; the absence of a recorded warning does.
        return window.document && prompts->calls_of(QStringLiteral("warning")).isEmpty();
    }

    // setText emits textChanged when the text differs, so this acts as an edit by the user: it
    // drops the hits and stops a running Find. Setting the same text again emits nothing.
    void query(const QString &text) { window.find_input->setText(text); }
    // Changes the field without the edit dropping the hits, to see what a
    // handler itself changes.
    void query_quietly(const QString &text)
    {
        // Holds the field's signals back until the end of this function, so the window does not
        // learn that the text changed.
        const QSignalBlocker blocker(window.find_input);
        window.find_input->setText(text);
    }
    void click_find() { QTest::mouseClick(window.find_button, Qt::LeftButton); }
    void click_next() { QTest::mouseClick(window.find_next_button, Qt::LeftButton); }
    void press_return() { QTest::keyClick(window.find_input, Qt::Key_Return); }
};

} // namespace

// Each test builds its own Viewer, so no hits, page or zoom carry over from one to another. Most
// drive the window through clicks and keys and then read its public state; a slot ending in _data
// supplies the rows for the test it is named after.
class TextSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void steps_through_hits_cyclically();
    void find_starts_again_at_first_hit();
    void next_goes_on_from_hit_after_paging_away();
    void blank_query_focuses_field_and_changes_nothing_data();
    void blank_query_focuses_field_and_changes_nothing();
    void editing_query_drops_hits_and_highlight_data();
    void editing_query_drops_hits_and_highlight();
    void query_found_nowhere();
    void return_in_field_runs_next();
    void occurrence_across_lines_is_visited_per_rect();
    void page_with_many_hits_counts_them_all();
    void opening_another_document_drops_hits_keeps_query();
    void failing_page_makes_the_hits_partial();
    void long_find_runs_while_the_window_goes_on();
    void running_find_is_stopped_data();
    void running_find_is_stopped();
    void next_during_find_waits_for_it();
    void scroll_brings_hit_to_middle_data();
    void scroll_brings_hit_to_middle();
    void posted_scroll_keeps_rect_and_reads_scale_when_run();
    void scroll_rounds_half_to_even_data();
    void scroll_rounds_half_to_even();
};

void TextSearchTest::steps_through_hits_cyclically()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));

    v.click_find();
    // The hits can be read straight after the click, because the handler waits a while for the
    // search to end and a few small pages end well within that. Tests of longer searches set
    // search_wait_ms to 0.
    QCOMPARE(v.window.search_matches.size(), 3);
    QCOMPARE(v.window.search_matches[0].page_index, 1);
    QCOMPARE(v.window.search_matches[1].page_index, 1);
    QCOMPARE(v.window.search_matches[2].page_index, 4);
    // Within a page in MuPDF's order: here top to bottom.
    QVERIFY(v.window.search_matches[0].rect.top() < 150);
    QVERIFY(v.window.search_matches[1].rect.top() > 400);

    struct Step
    {
        QString status;
        int page;
        int index;
    };
    // Five steps over three hits: the fourth wraps from 3/3 to 1/3, and the fifth shows that
    // stepping goes on normally after the wrap.
    const QList<Step> steps = {{"1/3", 1, 0}, {"2/3", 1, 1}, {"3/3", 4, 2}, {"1/3", 1, 0}, {"2/3", 1, 1}};
    for (int i = 0; i < steps.size(); ++i) {
        // The first step is what Find itself shows; only the later ones need a click on Next.
        if (i > 0)
            v.click_next();
        settle();
        const Step &step = steps[i];
        QCOMPARE(v.window.find_status->text(), step.status);
        QCOMPARE(v.window.page_number, step.page);
        QCOMPARE(v.window.search_index, step.index);
        QCOMPARE(v.window.page_info->text(), QStringLiteral("%1/6").arg(step.page + 1));
        // The current hit is highlighted, the other one on the same page is not.
        const QRect current = match_area(v.window, step.index);
        // More than half the area is asked for, not all of it, since the letters' ink over the
        // highlight does not count as yellow.
        QVERIFY(highlighted_pixels(v.window, current) > current.width() * current.height() / 2);
        if (step.page == 1) {
            // Only index 1 holds two hits, numbers 0 and 1, so 1 - index names the other one.
            const QRect other = match_area(v.window, 1 - step.index);
            QCOMPARE(highlighted_pixels(v.window, other), 0);
        }
    }
}

void TextSearchTest::find_starts_again_at_first_hit()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    v.click_next();
    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("3/3"));
    QCOMPARE(v.window.page_number, 4);

    // With the query unchanged and the last hit current, Find still goes to the first hit, where
    // Next would step; the count stays 3, so the hits are replaced and not added to.
    v.click_find();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/3"));
    QCOMPARE(v.window.search_index, 0);
    QCOMPARE(v.window.page_number, 1);
    QCOMPARE(v.window.search_matches.size(), 3);
}

void TextSearchTest::next_goes_on_from_hit_after_paging_away()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    QCOMPARE(v.window.page_number, 1);

    // Sets the page and renders it directly, which moves the view without touching the hits or the
    // current index.
    v.window.page_number = 3;
    v.window.render_page();
    const QRect whole(QPoint(0, 0), v.window.page_view->size());
    QCOMPARE(highlighted_pixels(v.window, whole), 0);
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/3"));

    // Next steps in the list of hits, not from the page shown: from hit 0 it goes back to page
    // index 1, although the nearest hit after index 3 would be the one on index 4.
    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/3"));
    QCOMPARE(v.window.page_number, 1);
}

void TextSearchTest::blank_query_focuses_field_and_changes_nothing_data()
{
    QTest::addColumn<QString>("blank");
    QTest::addColumn<QString>("trigger");
    // Six rows, each kind of blank with each of the three ways to start a search, as all of them
    // must refuse it alike.
    for (const QString &blank : {QString(), QStringLiteral("  \t ")})
        for (const QString &trigger : {QStringLiteral("Find"), QStringLiteral("Next"), QStringLiteral("Return")})
            QTest::addRow("%s, %s", blank.isEmpty() ? "empty" : "white space", qPrintable(trigger))
                << blank << trigger;
}

void TextSearchTest::blank_query_focuses_field_and_changes_nothing()
{
    QFETCH(QString, blank);
    QFETCH(QString, trigger);
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    v.click_next();
    v.window.page_number = 3;
    v.window.render_page();

    // Quietly, because an ordinary edit would drop the hits itself and hide whether the handler
    // left them alone.
    v.query_quietly(blank);
    // The focus starts in another field, so finding it in the search field afterwards shows that
    // the handler moved it there.
    v.window.text_input->setFocus();
    QCOMPARE(v.window.focusWidget(), v.window.text_input);
    if (trigger == QLatin1String("Find"))
        v.click_find();
    else if (trigger == QLatin1String("Next"))
        v.click_next();
    else
        v.press_return();
    settle();

    QCOMPARE(v.window.focusWidget(), v.window.find_input);
    QCOMPARE(v.window.search_matches.size(), 3);
    // All as before the blank query: hit 1 is still the current one, and the view stays on index
    // 3, where paging left it, and does not jump to the hit.
    QCOMPARE(v.window.search_index, 1);
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/3"));
    QCOMPARE(v.window.page_number, 3);
}

void TextSearchTest::editing_query_drops_hits_and_highlight_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("status_after_return");
    // "needles" is nowhere in the document. With a trailing space all three hits are found again,
    // even the one that ends its line, yet the edit has dropped the old hits all the same.
    QTest::newRow("one more character") << QStringLiteral("s") << QStringLiteral("Not found");
    QTest::newRow("trailing space") << QStringLiteral(" ") << QStringLiteral("1/3");
}

void TextSearchTest::editing_query_drops_hits_and_highlight()
{
    QFETCH(QString, typed);
    QFETCH(QString, status_after_return);
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    v.click_next();
    // Taken while the hits are there: the edit empties the list, and the same spot must then be
    // shown to have lost its highlight.
    const QRect area = match_area(v.window, 1);
    QVERIFY(highlighted_pixels(v.window, area) > 0);

    QTest::keyClicks(v.window.find_input, typed);
    QCOMPARE(v.window.find_input->text(), QStringLiteral("needle") + typed);
    QVERIFY(v.window.search_matches.isEmpty());
    QCOMPARE(v.window.search_index, -1);
    QCOMPARE(v.window.find_status->text(), QString());
    // The edit repaints the page without the highlight but does not move the view.
    QCOMPARE(v.window.page_number, 1);
    QCOMPARE(highlighted_pixels(v.window, area), 0);

    // The next Return searches anew.
    v.press_return();
    QCOMPARE(v.window.find_status->text(), status_after_return);
    // The index is -1 exactly when there are no hits; otherwise a new search starts at 0.
    QCOMPARE(v.window.search_index, v.window.search_matches.isEmpty() ? -1 : 0);
}

void TextSearchTest::query_found_nowhere()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    v.click_next();
    const QRect area = match_area(v.window, 1);
    QVERIFY(highlighted_pixels(v.window, area) > 0);

    // Quietly, so that the old hits are still there when Find runs and their removal is the work
    // of the failed search itself.
    v.query_quietly(QStringLiteral("zebra"));
    v.click_find();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("Not found"));
    QVERIFY(v.window.search_matches.isEmpty());
    QCOMPARE(v.window.search_index, -1);
    QCOMPARE(v.window.page_number, 1);
    QCOMPARE(highlighted_pixels(v.window, area), 0);

    // Next searches again while there are no hits, with the same outcome.
    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("Not found"));
    QCOMPARE(v.window.page_number, 1);
}

void TextSearchTest::return_in_field_runs_next()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));

    v.press_return();  // no hits yet: searches
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/3"));
    v.press_return();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/3"));
    v.press_return();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("3/3"));
    QCOMPARE(v.window.page_number, 4);
    QCOMPARE(v.window.search_matches.size(), 3);
}

// A hit in the window is a rectangle, not an occurrence: one match broken over two lines counts as
// two, and Next visits and highlights each part by itself.
void TextSearchTest::occurrence_across_lines_is_visited_per_rect()
{
    fixtures::Page page;
    page.texts << Text{72, 200, 14, QStringLiteral("the quick")} << Text{72, 222, 14, QStringLiteral("brown fox")};
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(fixtures::make_pdf({page})));
    v.query(QStringLiteral("quick brown"));

    v.click_find();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/2"));
    const QRect first = match_area(v.window, 0);
    const QRect second = match_area(v.window, 1);
    QVERIFY(second.top() > first.bottom());
    QVERIFY(highlighted_pixels(v.window, first) > 0);
    QCOMPARE(highlighted_pixels(v.window, second), 0);

    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/2"));
    QVERIFY(highlighted_pixels(v.window, second) > 0);
    QCOMPARE(highlighted_pixels(v.window, first), 0);
}

void TextSearchTest::page_with_many_hits_counts_them_all()
{
    fixtures::Page page;
    // 25 lines of 20 words make the 500 hits; trimmed() takes off only the space after the last
    // word of each line.
    for (int line = 0; line < 25; ++line)
        page.texts << Text{36, 60 + 12.0 * line, 8, QStringLiteral("ab ").repeated(20).trimmed()};
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(fixtures::make_pdf({page})));
    v.query(QStringLiteral("ab"));
    v.click_find();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/500"));
    QCOMPARE(v.window.search_matches.size(), 500);
}

void TextSearchTest::opening_another_document_drops_hits_keeps_query()
{
    QList<fixtures::Page> pages(2);
    pages[1].texts << Text{72, 300, 14, QStringLiteral("one needle only")};
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/3"));

    v.prompts->open_answers << v.dir.filePath(QStringLiteral("other.pdf"));
    QVERIFY(fixtures::write_file(v.prompts->open_answers.last(), fixtures::make_pdf(pages)));
    // Calls the handler itself instead of Viewer::open, which would let posted events run: the
    // checks that follow must hold as soon as open_pdf() returns, before the first render.
    v.window.open_pdf();
    QVERIFY(v.window.search_matches.isEmpty());
    QCOMPARE(v.window.search_index, -1);
    QCOMPARE(v.window.find_status->text(), QString());
    QCOMPARE(v.window.find_input->text(), QStringLiteral("needle"));
    // The page count appears only once the posted render has run, so this waits for it.
    QTRY_COMPARE(v.window.page_info->text(), QStringLiteral("1/2"));

    // The query survived and the hits did not, so Next has nothing to step through and searches
    // the new document.
    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/1"));
    QCOMPARE(v.window.page_number, 1);
}

void TextSearchTest::failing_page_makes_the_hits_partial()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(six_pages()));
    v.query(QStringLiteral("needle"));
    v.click_find();
    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/3"));

    // Two pages with the word, and a third that loads but whose bounds cannot
    // be found (it inherits them from a node that is its own parent): the
    // search fails there once the first two have been searched.
    const QByteArray content = "BT /F1 14 Tf 72 692 Td (needle) Tj ET";
    const QByteArray resources = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    // The objects are numbered in this order from 1: pages 3 and 5 share content 4, page 6 has no
    // MediaBox of its own, and its parent 7 names itself as parent.
    const QByteArray broken = fixtures::assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + resources + " >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + resources + " >>",
        "<< /Type /Page /Parent 7 0 R /Contents 4 0 R >>",
        "<< /Type /Pages /Parent 7 0 R /Kids [6 0 R] /Count 1 >>",
    });
    // Puts the document in place without open_pdf(), so the hits and the "2/3" of the old one are
    // still there and find_text() has to replace them.
    v.window.document = engine::Document::open_memory(broken);
    QCOMPARE(v.window.document->page_count(), 3);

    // The search goes on past the failing page; its hits are the others',
    // and the status says they are a part, beside the position.
    v.window.find_text();
    // search_run is set only while a search goes on. Had it ended within the handler's wait, this
    // would hold at once; otherwise the event loop runs until the end arrives.
    QTRY_VERIFY(!v.window.search_run);
    QCOMPARE(v.window.search_matches.size(), 2);
    QCOMPARE(v.window.search_matches[0].page_index, 0);
    QCOMPARE(v.window.search_matches[1].page_index, 1);
    QCOMPARE(v.window.search_index, 0);
    QCOMPARE(v.window.search_failed_pages, 1);
    // Two hits, the first current, and a plus because one page of the three is missing from the
    // count; the tool tip tells how many and why.
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/2+"));
    QVERIFY2(v.window.find_status->toolTip().startsWith(QStringLiteral("1 page could not be searched: ")),
             qPrintable(v.window.find_status->toolTip()));
    QCOMPARE(v.window.page_number, 0);
    v.click_next();
    // The plus belongs to the search and not to the first hit, so stepping keeps it.
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/2+"));

    // A query found only on the failing page is not "Not found" outright.
    v.query(QStringLiteral("haystack"));
    v.click_find();
    QTRY_VERIFY(!v.window.search_run);
    // With no hit and a page left unsearched the status cannot claim that the word is absent, so
    // it differs from the "Not found" of a complete search.
    QCOMPARE(v.window.find_status->text(), QStringLiteral("Incomplete"));
    // An edit forgets it.
    v.query(QStringLiteral("needle"));
    QCOMPARE(v.window.find_status->text(), QString());
    QCOMPARE(v.window.find_status->toolTip(), QString());
}

// Many pages with "needle" on every third one, from the second on.
QByteArray many_pages(int count)
{
    QList<fixtures::Page> pages;
    for (int i = 0; i < count; ++i) {
        fixtures::Page page;
        // i % 3 == 1 picks indexes 1, 4, 7 and so on: 300 pages give 100 hits, 30 pages give 10.
        page.texts << Text{36, 48, 14, QStringLiteral("Page %1 %2").arg(i + 1).arg(i % 3 == 1 ? "needle" : "hay")};
        pages << page;
    }
    return fixtures::make_pdf(pages);
}

// A Find that does not end within the handler's wait (here: none) goes on
// off the GUI thread: the status shows its progress, the hits are not held
// yet, and its end leaves the state a Find leaves.
void TextSearchTest::long_find_runs_while_the_window_goes_on()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(many_pages(300)));
    // No wait at all: the handler returns with the search still going, which a default wait might
    // outlast.
    v.window.search_wait_ms = 0;
    v.window.change_page(5);
    v.query(QStringLiteral("needle"));
    v.click_find();
    QVERIFY(v.window.search_run);
    QVERIFY2(v.window.find_status->text().startsWith(QStringLiteral("Search ")),
             qPrintable(v.window.find_status->text()));
    // Hits come over only when the search ends; until then the list is empty and the index -1, so
    // nothing can step through a half-filled list.
    QVERIFY(v.window.search_matches.isEmpty());
    QCOMPARE(v.window.search_index, -1);
    // Runs the event loop while waiting, through which the end of the search reaches the window.
    QTRY_VERIFY(!v.window.search_run);
    QCOMPARE(v.window.search_matches.size(), 100);
    QCOMPARE(v.window.search_index, 0);
    // The end of the search moves the view from the page chosen above to the first hit, just as a
    // Find that ends within the wait does.
    QCOMPARE(v.window.page_number, 1);
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/100"));
    QVERIFY(highlighted_pixels(v.window, match_area(v.window, 0)) > 0);
    v.click_next();
    QCOMPARE(v.window.find_status->text(), QStringLiteral("2/100"));
    QCOMPARE(v.window.page_number, 4);
}

void TextSearchTest::running_find_is_stopped_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("status");
    // Only Escape leaves a word in the status; after an edit or another document the old search no
    // longer concerns what is shown, so the status is empty.
    QTest::newRow("Escape in the field") << QStringLiteral("escape") << QStringLiteral("Stopped");
    QTest::newRow("an edit of the query") << QStringLiteral("edit") << QString();
    QTest::newRow("another document opened") << QStringLiteral("open") << QString();
}

// A running Find that is stopped leaves no hits, and its end, when it comes,
// changes nothing; the next Find starts afresh.
void TextSearchTest::running_find_is_stopped()
{
    QFETCH(QString, how);
    QFETCH(QString, status);
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(many_pages(300)));
    v.window.search_wait_ms = 0;
    v.query(QStringLiteral("needle"));
    v.click_find();
    QVERIFY(v.window.search_run);
    if (how == QLatin1String("escape")) {
        QTest::keyClick(v.window.find_input, Qt::Key_Escape);
    } else if (how == QLatin1String("edit")) {
        // The new text reaches the window through textChanged, the same way as typing, and that is
        // what stops the search.
        v.query(QStringLiteral("needles"));
    } else {
        QVERIFY(v.open(many_pages(30)));
    }
    // The window lets go of the search as it stops it, without waiting for the end to be reported.
    QVERIFY(!v.window.search_run);
    QCOMPARE(v.window.find_status->text(), status);
    // Time for a late end of the stopped search to arrive. If the window still took it, hits,
    // index or status would change, which the next three checks would show.
    QTest::qWait(200);
    QVERIFY(v.window.search_matches.isEmpty());
    QCOMPARE(v.window.search_index, -1);
    QCOMPARE(v.window.find_status->text(), status);

    v.query(QStringLiteral("needle"));
    v.click_find();
    QTRY_VERIFY(!v.window.search_run);
    // The new document of 30 pages has 10 hits, the first one of 300 pages 100, so the count also
    // tells which document was searched.
    QCOMPARE(v.window.find_status->text(),
             QStringLiteral("1/%1").arg(how == QLatin1String("open") ? 10 : 100));
}

// Next or Return while Find runs neither starts another search nor steps:
// the end of the running one shows the first hit.
void TextSearchTest::next_during_find_waits_for_it()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(many_pages(300)));
    v.window.search_wait_ms = 0;
    v.query(QStringLiteral("needle"));
    v.click_find();
    // Kept only to compare addresses: the same object after Next and Return means that neither
    // replaced the running search.
    const engine::Search *running = v.window.search_run.get();
    QVERIFY(running);
    v.click_next();
    v.press_return();
    QCOMPARE(v.window.search_run.get(), running);
    QTRY_VERIFY(!v.window.search_run);
    // Still the first hit: the two presses were dropped and not saved up, else the index would be
    // 2.
    QCOMPARE(v.window.search_index, 0);
    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/100"));
}

void TextSearchTest::scroll_brings_hit_to_middle_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QString>("horizontal");  // "start", "end", "middle" or "fixed"
    QTest::addColumn<QString>("vertical");
    // Where the hit can reach the middle the scroll is exact; near an edge the bar stops at its
    // end. At scale 2 a left edge of 20 is 40 pixels in, less than half the viewport, so the
    // wanted value is negative and the bar stays at its minimum.
    QTest::newRow("manual, near the top-left corner") << true << QPointF(20, 30) << "start" << "start";
    QTest::newRow("manual, middle of the page") << true << QPointF(300, 400) << "middle" << "middle";
    QTest::newRow("manual, near the bottom-right corner") << true << QPointF(560, 780) << "end" << "end";
    QTest::newRow("fit width, middle of the page") << false << QPointF(300, 400) << "fixed" << "middle";
    QTest::newRow("fit width, near the top") << false << QPointF(300, 30) << "fixed" << "start";
}

void TextSearchTest::scroll_brings_hit_to_middle()
{
    QFETCH(bool, manual);
    QFETCH(QPointF, at);
    QFETCH(QString, horizontal);
    QFETCH(QString, vertical);
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(target_at(at.x(), at.y())));
    if (manual) {
        // Twice the size: the page overflows the viewport both ways.
        v.window.view_mode = ViewMode::manual;
        v.window.zoom = 2.0;
        // Keeps the selector in step with the mode set above without its signal running the
        // window's own handler, which could change mode or zoom again.
        const QSignalBlocker blocker(v.window.view_selector);
        v.window.view_selector->setCurrentIndex(2);
    }
    QScrollBar *hbar = v.window.scroll->horizontalScrollBar();
    QScrollBar *vbar = v.window.scroll->verticalScrollBar();
    v.query(QStringLiteral("target"));
    v.click_find();
    // The scroll to the hit is posted, so the bars have their final values only after the events
    // have run.
    settle();

    QCOMPARE(v.window.find_status->text(), QStringLiteral("1/1"));
    const double scale = v.window.render_scale;
    if (manual)
        QCOMPARE(scale, 2.0);
    const QRectF rect = v.window.search_matches[0].rect;
    const QSize viewport = v.window.scroll->viewport()->size();

    // QCOMPARE and QVERIFY return only from this lambda when they fail, so the caller asks
    // currentTestFailed() before it goes on to the second bar.
    const auto check = [](QScrollBar *bar, const QString &where, double page_pos, int viewport_size) {
        if (where == QLatin1String("fixed")) {
            // A bar without a range cannot scroll: at fit width the page is no wider than the
            // viewport, so only the vertical bar follows the hit.
            QCOMPARE(bar->maximum(), bar->minimum());
            QCOMPARE(bar->value(), bar->minimum());
        } else if (where == QLatin1String("start")) {
            QVERIFY(bar->maximum() > bar->minimum());
            QCOMPARE(bar->value(), bar->minimum());
        } else if (where == QLatin1String("end")) {
            QVERIFY(bar->maximum() > bar->minimum());
            QCOMPARE(bar->value(), bar->maximum());
        } else {
            // Ties go to the even integer, as std::nearbyint does by default.
            const int expected = int(std::nearbyint(page_pos - viewport_size / 2.0));
            // The expected value must lie strictly inside the range; at an end, a bar that was
            // merely clamped would pass as one that was centred.
            QVERIFY2(expected > bar->minimum() && expected < bar->maximum(), qPrintable(QString::number(expected)));
            QCOMPARE(bar->value(), expected);
        }
    };
    check(hbar, horizontal, rect.left() * scale, viewport.width());
    if (QTest::currentTestFailed())
        return;
    check(vbar, vertical, rect.top() * scale, viewport.height());
    if (manual && horizontal != QLatin1String("end")) {
        // The render's own centring ran first and lost.
        QVERIFY(hbar->value() != (hbar->minimum() + hbar->maximum()) / 2);
    }
}

// The posted scroll carries a copy of the rectangle but reads the scale when it runs. Both are
// changed between posting and running: the hits are cleared and the scale set to another value.
void TextSearchTest::posted_scroll_keeps_rect_and_reads_scale_when_run()
{
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(target_at(400, 500)));
    v.window.view_mode = ViewMode::manual;
    v.window.zoom = 2.0;
    v.query(QStringLiteral("target"));

    v.window.find_text();  // renders at 2.0 and posts the scroll
    const QRectF rect = v.window.search_matches[0].rect;
    // With the list emptied, a scroll that looked the hit up again would have nothing to go to.
    v.window.search_matches.clear();
    v.window.search_index = -1;
    // Tells the two scales apart: a left edge at 400 is expected at 600 before centring, not at
    // the 800 of the scale in force when the scroll was posted.
    v.window.render_scale = 1.5;
    settle();

    const QSize viewport = v.window.scroll->viewport()->size();
    QScrollBar *hbar = v.window.scroll->horizontalScrollBar();
    QScrollBar *vbar = v.window.scroll->verticalScrollBar();
    const int x = int(std::nearbyint(rect.left() * 1.5 - viewport.width() / 2.0));
    const int y = int(std::nearbyint(rect.top() * 1.5 - viewport.height() / 2.0));
    // Inside the range still set by the render at 2.0, so neither value is a clamped one.
    QVERIFY(x > hbar->minimum() && x < hbar->maximum());
    QVERIFY(y > vbar->minimum() && y < vbar->maximum());
    QCOMPARE(hbar->value(), x);
    QCOMPARE(vbar->value(), y);
}

void TextSearchTest::scroll_rounds_half_to_even_data()
{
    QTest::addColumn<int>("below");  // the integer just below the exact half
    QTest::addColumn<int>("expected");
    // The two rows together rule out the other roundings: halves rounded up would give 101 in the
    // first, cutting off the fraction 101 in the second.
    QTest::newRow("100.5 gives 100") << 100 << 100;
    QTest::newRow("101.5 gives 102") << 101 << 102;
}

void TextSearchTest::scroll_rounds_half_to_even()
{
    QFETCH(int, below);
    QFETCH(int, expected);
    Viewer v;
    QVERIFY(v.show());
    QVERIFY(v.open(target_at(300, 400)));
    v.window.view_mode = ViewMode::manual;
    v.window.zoom = 2.0;
    v.window.render_page();
    settle();
    // An odd viewport height makes half of it a fraction, which must not be
    // cut off before rounding.
    if (v.window.scroll->viewport()->height() % 2 == 0) {
        // One pixel more of window height goes to the viewport and makes it odd; the new layout
        // has to settle before its size is read.
        v.window.resize(v.window.width(), v.window.height() + 1);
        settle();
    }
    const QSize viewport = v.window.scroll->viewport()->size();
    QCOMPARE(viewport.height() % 2, 1);

    // Corners whose scaled position less half the viewport is below + 0.5.
    const double scale = v.window.render_scale;
    // The centring worked backwards: for a viewport 701 high at scale 2 and below = 100, the top
    // is (100.5 + 350.5) / 2 = 225.5, and 225.5 * 2 - 350.5 is 100.5 again. Halving is exact in
    // binary, so the tie survives.
    const QRectF rect((below + 0.5 + viewport.width() / 2.0) / scale, (below + 0.5 + viewport.height() / 2.0) / scale,
                      10, 10);
    v.window.scroll_to_match(rect);
    // Read without settling: scroll_to_match() called directly sets both bars before it returns.
    QCOMPARE(v.window.scroll->horizontalScrollBar()->value(), expected);
    QCOMPARE(v.window.scroll->verticalScrollBar()->value(), expected);
}

// Widgets need a full QApplication, which this main creates, unlike the one without a GUI.
QTEST_MAIN(TextSearchTest)
#include "tst_text_search.moc"
