// File names, page choices and centring for saving and printing, and the scan
// that decides how a page's content is shielded before stamps are added.

#include "engine/write/content_scan.h"
#include "output/output_math.h"

#include <QTest>

using Ranges = QList<std::pair<int, int>>;
// The macro takes a single argument, so the comma inside std::pair<int, int> would split it in
// two; the alias hides that comma. The declaration lets the type travel in a QVariant, which is
// how addColumn and QFETCH pass table values.
Q_DECLARE_METATYPE(Ranges)
Q_DECLARE_METATYPE(PrintChoice)

class OutputMathTest : public QObject
{
    Q_OBJECT

private slots:
    void suggested_name_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("plain") << "/docs/report.pdf" << "/docs/report-edited.pdf";
        // The name is cut at its last dot and the new suffix is lower case whatever the old one
        // was, so ".2024" survives and ".PDF" does not.
        QTest::newRow("only the last dot goes") << "/docs/scan.2024.PDF" << "/docs/scan.2024-edited.pdf";
        // An "-edited" already in the name is not recognised: the ending is added again rather
        // than reused or numbered.
        QTest::newRow("edited again") << "/docs/report-edited.pdf" << "/docs/report-edited-edited.pdf";
        QTest::newRow("no dot") << "/docs/report" << "/docs/report-edited.pdf";
        // The search for the dot must stop at the last slash. A search of the whole path would cut
        // inside "my.docs" and suggest a file in another directory.
        QTest::newRow("dot in a directory only") << "/my.docs/report" << "/my.docs/report-edited.pdf";
        QTest::newRow("upper-case suffix") << "/a/B.Pdf" << "/a/B-edited.pdf";
    }
    void suggested_name()
    {
        QFETCH(QString, current);
        QFETCH(QString, suggested);
        QCOMPARE(suggested_save_path(current), suggested);
    }

    // The stem drops the directory and what follows the last dot, with no new ending added.
    void stem_names_the_print_job_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain") << "/docs/report.pdf" << "report";
        QTest::newRow("two dots") << "/docs/scan.2024.PDF" << "scan.2024";
        QTest::newRow("no dot") << "/docs/notes" << "notes";
    }
    void stem_names_the_print_job()
    {
        QFETCH(QString, path);
        QFETCH(QString, stem);
        QCOMPARE(document_stem(path), stem);
    }

    // The suffix is only ever appended, never swapped in: a name ending in ".pdf" in any mix of
    // case comes back as typed, any other gets ".pdf" after all of it.
    void pdf_suffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("missing") << "/d/report" << "/d/report.pdf";
        QTest::newRow("other suffix kept") << "/d/notes.txt" << "/d/notes.txt.pdf";
        QTest::newRow("upper case unchanged") << "/d/REPORT.PDF" << "/d/REPORT.PDF";
        QTest::newRow("mixed case unchanged") << "/d/Report.Pdf" << "/d/Report.Pdf";
        // The dot is part of the match, so a name that merely ends in the letters "pdf" still gets
        // a suffix.
        QTest::newRow("pdf without the dot") << "/d/reportpdf" << "/d/reportpdf.pdf";
    }
    void pdf_suffix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QCOMPARE(with_pdf_suffix(typed), written);
    }

    // Ranges hold 1-based page numbers with both ends included, as a print dialog gives them,
    // while "current" and the expected pages count from 0: range {2, 3} gives pages 1 and 2.
    void pages_to_print_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<PrintChoice>("choice");
        QTest::addColumn<Ranges>("ranges");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("all") << 3 << PrintChoice::all << Ranges{} << 0 << QList<int>{0, 1, 2};
        QTest::newRow("one range, 1-based") << 5 << PrintChoice::ranges << Ranges{{2, 3}} << 0 << QList<int>{1, 2};
        // Pages come in document order, not in the order the ranges were given, and page 5, named
        // by two ranges, comes once.
        QTest::newRow("several ranges, each page once")
            << 6 << PrintChoice::ranges << Ranges{{5, 6}, {1, 1}, {5, 5}} << 0 << QList<int>{0, 4, 5};
        QTest::newRow("range past the end is cut") << 3 << PrintChoice::ranges << Ranges{{2, 9}} << 0
                                                   << QList<int>{1, 2};
        QTest::newRow("range beyond the document") << 3 << PrintChoice::ranges << Ranges{{7, 9}} << 0
                                                   << QList<int>{};
        QTest::newRow("current page") << 4 << PrintChoice::current << Ranges{} << 2 << QList<int>{2};
    }
    void pages_to_print()
    {
        QFETCH(int, count);
        QFETCH(PrintChoice, choice);
        QFETCH(Ranges, ranges);
        QFETCH(int, current);
        QFETCH(QList<int>, pages);
        QList<int> walked;
        // The walk starts from -1, each result is passed back as the page to continue after, and a
        // negative result ends it. The leading :: is needed because the test slot of the same name
        // hides the free function inside this class.
        for (int page = ::next_page_to_print(count, choice, ranges, current, -1); page >= 0;
             page = ::next_page_to_print(count, choice, ranges, current, page)) {
            walked << page;
            // A step that failed to move forward would loop for good; no walk may visit more pages
            // than the document has, so the test fails here instead.
            QVERIFY(walked.size() <= count);
        }
        QCOMPARE(walked, pages);
    }

    // The walk steps from any page without listing the ones before it, also
    // through a page count no list could hold.
    void next_page_to_print_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<PrintChoice>("choice");
        QTest::addColumn<Ranges>("ranges");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("next");
        // The largest int. With this many pages the last 0-based page is most - 1, so arithmetic
        // that goes even one past the page count overflows.
        constexpr int most = 2147483647;
        QTest::newRow("first of every page") << most << PrintChoice::all << Ranges{} << -1 << 0;
        QTest::newRow("next of every page") << most << PrintChoice::all << Ranges{} << 5 << 6;
        QTest::newRow("after the last page") << most << PrintChoice::all << Ranges{} << most - 1 << -1;
        QTest::newRow("range up to the largest page number")
            << most << PrintChoice::ranges << Ranges{{most - 1, most}} << -1 << most - 2;
        // The page just visited is the range's last, most in 1-based numbers. Working out the
        // 1-based number of the page after it would overflow, so the end has to be found without
        // that sum.
        QTest::newRow("end of that range") << most << PrintChoice::ranges << Ranges{{most - 1, most}} << most - 1
                                           << -1;
        // Page 3 is the end of range 3-4, so the next page is the start of 90-95, 89 from 0,
        // although that range is listed first.
        QTest::newRow("gap between ranges is skipped")
            << 100 << PrintChoice::ranges << Ranges{{90, 95}, {3, 4}} << 3 << 89;
        // The start is raised to the first page. Left as it is, it would become a negative page,
        // which reads as the end of the walk.
        QTest::newRow("range starting at 0 or below") << 5 << PrintChoice::ranges << Ranges{{-4, 1}} << -1 << 0;
        QTest::newRow("no pages") << 0 << PrintChoice::all << Ranges{} << -1 << -1;
        QTest::newRow("current page after itself") << 4 << PrintChoice::current << Ranges{} << 2 << -1;
    }
    void next_page_to_print()
    {
        QFETCH(int, count);
        QFETCH(PrintChoice, choice);
        QFETCH(Ranges, ranges);
        QFETCH(int, after);
        QFETCH(int, next);
        // The current page is fixed at 2, which matters only to the row that prints the current
        // page.
        QCOMPARE(::next_page_to_print(count, choice, ranges, 2, after), next);
    }

    void centring_floors_toward_negative_infinity_data()
    {
        QTest::addColumn<double>("aw");
        QTest::addColumn<double>("ah");
        QTest::addColumn<int>("iw");
        QTest::addColumn<int>("ih");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("even room") << 1000.0 << 800.0 << 600 << 800 << QPoint(200, 0);
        // Half the room is 200.5 across and 0.5 down; both are floored, to 200 and 0.
        QTest::newRow("odd room floors") << 1001.0 << 801.0 << 600 << 800 << QPoint(200, 0);
        QTest::newRow("fractional area") << 1000.6 << 799.5 << 1000 << 799 << QPoint(0, 0);
        // Half of 999 - 1000 is -0.5, which floors to -1. A plain cast to int would cut toward
        // zero and give 0.
        QTest::newRow("image a pixel wider floors to -1") << 999.0 << 500.0 << 1000 << 400 << QPoint(-1, 50);
    }
    void centring_floors_toward_negative_infinity()
    {
        QFETCH(double, aw);
        QFETCH(double, ah);
        QFETCH(int, iw);
        QFETCH(int, ih);
        QFETCH(QPoint, origin);
        QCOMPARE(centred_origin(aw, ah, iw, ih), origin);
    }

    // "stray" counts each Q without a q before it, "open" each q still unclosed at the end.
    // "clean" is about something else: whether graphics state was changed outside every group.
    // Content that is clean with nothing stray or open needs no wrapping, so both wrap strings are
    // empty.
    void content_scan_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("stray");
        QTest::addColumn<int>("open");
        QTest::addColumn<bool>("open_text");
        QTest::addColumn<bool>("clean");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("empty") << QByteArray() << 0 << 0 << false << true << QByteArray() << QByteArray();
        QTest::newRow("balanced groups only") << QByteArray("q 1 0 0 1 5 5 cm 0 0 9 9 re f Q\nq/F1 9 Tf Q") << 0
                                              << 0 << false << true << QByteArray() << QByteArray();
        QTest::newRow("unbalanced cm at top level") << QByteArray("2 0 0 2 0 0 cm") << 0 << 0 << false << false
                                                    << QByteArray("q\n") << QByteArray("\nQ\n");
        QTest::newRow("clip and colour at top level") << QByteArray("1 0 0 rg 0 0 50 50 re W n") << 0 << 0 << false
                                                      << false << QByteArray("q\n") << QByteArray("\nQ\n");
        // The cm sits inside a group, so the content counts as clean, yet it is wrapped because of
        // the open saves: two Q close them and a third closes the wrapper's own q.
        QTest::newRow("open saves") << QByteArray("q q 2 0 0 2 0 0 cm q Q") << 0 << 2 << false << true
                                    << QByteArray("q\n") << QByteArray("\nQ\nQ\nQ\n");
        // Each stray Q needs a q of its own in front, besides the wrapper's. Three levels are
        // opened, the content's two Q take them down to one, and the closing Q ends that.
        QTest::newRow("stray restores") << QByteArray("Q 2 0 0 2 0 0 cm Q") << 2 << 0 << false << false
                                        << QByteArray("q\nq\nq\n") << QByteArray("\nQ\n");
        QTest::newRow("text object left open") << QByteArray("q BT /F1 9 Tf (x) Tj") << 0 << 1 << true << true
                                               << QByteArray("q\n") << QByteArray("\nET\nQ\nQ\n");
        // Only the first q and the last Q are operators. The escaped parenthesis does not end the
        // string, and the comment runs up to the newline, after which the last Q counts again.
        QTest::newRow("operators in strings, names and comments")
            << QByteArray("q (Q \\) Q) Tj /Q <51> % Q Q Q\n Q") << 0 << 0 << false << true << QByteArray()
            << QByteArray();
        QTest::newRow("nested parentheses") << QByteArray("q ((Q)) Tj Q") << 0 << 0 << false << true
                                            << QByteArray() << QByteArray();
        // Were the image bytes read as operators, their Q, q, Q would close the group early and
        // leave the final Q stray.
        QTest::newRow("inline image data skipped")
            << QByteArray("q BI /W 2 /H 1 /BPC 8 /CS /G ID QqQ\x01 EI Q") << 0 << 0 << false << true << QByteArray()
            << QByteArray();
        QTest::newRow("numbers and keywords are operands") << QByteArray("q -1 +.5 true false null Q") << 0 << 0
                                                           << false << true << QByteArray() << QByteArray();
        // The inner pair "(1)" closes but the outer parenthesis does not, so the last Q is string
        // text and the save stays open. The repair goes from the inside out: string, text object,
        // the content's save, then the wrapper's.
        QTest::newRow("string left open by a stream cut short")
            << QByteArray("q BT /F1 9 Tf (Page (1) Q") << 0 << 1 << true << false << QByteArray("q\n")
            << QByteArray(")\nET\nQ\nQ\n");
        // The q ends at the bracket and the d at the slash, with no space between. Read as one
        // longer word, the q would be missed and the Q counted as stray.
        QTest::newRow("ops glued to delimiters") << QByteArray("q[1 2]0 d/GS0 gs Q") << 0 << 0 << false << true
                                                 << QByteArray() << QByteArray();
    }
    void content_scan()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, stray);
        QFETCH(int, open);
        QFETCH(bool, open_text);
        QFETCH(bool, clean);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const engine::ContentBalance balance = engine::scan_content(content);
        QCOMPARE(balance.stray_restores, stray);
        QCOMPARE(balance.open_saves, open);
        QCOMPARE(balance.open_text, open_text);
        QCOMPARE(balance.clean, clean);
        const engine::ContentWrap wrap = engine::wrap_for(balance);
        QCOMPARE(wrap.before, before);
        QCOMPARE(wrap.after, after);
    }

    // Wrapping content once makes it clean, so later stamps on the same page
    // add no further levels of q … Q.
    void wrapped_content_is_clean()
    {
        // The samples cover a bare matrix change, stray restores together with open saves, an open
        // text object, and a string two parentheses deep, both of which have to be closed.
        for (const QByteArray &content : {QByteArray("2 0 0 2 0 0 cm"), QByteArray("Q Q 0 0 1 rg q q"),
                                         QByteArray("BT /F1 9 Tf"), QByteArray("BT (cut (short")}) {
            const engine::ContentWrap wrap = engine::wrap_for(engine::scan_content(content));
            // The group at the end stands for a later stamp's content. The wrap ends in a newline,
            // which keeps its last Q apart from the q that follows.
            const QByteArray wrapped = wrap.before + content + wrap.after + "q 1 0 0 1 0 0 cm Q\n";
            const engine::ContentBalance again = engine::scan_content(wrapped);
            QVERIFY2(again.clean && again.open_saves == 0 && !again.open_text && again.open_string == 0,
                     content.constData());
            QVERIFY(engine::wrap_for(again).before.isEmpty());
        }
    }
};

// No application object is created: the functions tested here work on plain values and need no
// event loop or display.
QTEST_APPLESS_MAIN(OutputMathTest)
#include "tst_output_math.moc"
