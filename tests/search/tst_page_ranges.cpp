// engine::PageRanges, how Find shares the pages out among its runs: every
// page once, whatever number of runs takes part and at whatever pace; each
// run's pages in a few unbroken ascending stretches, a run's own whole while
// the runs keep pace, the whole document in order for a lone run; and every
// page once from real threads taking at once.

#include "engine/read/page_ranges.h"

#include <QtTest>

#include <thread>
#include <vector>

namespace {

// The pages each run was handed, in the order it was handed them.
using Taken = std::vector<std::vector<int>>;

// Rounds in which run r takes `pace[r]` pages (0: the run never starts),
// until no run gets one.
Taken take_in_rounds(int pages, const QList<int> &pace)
{
    engine::PageRanges ranges(pages, int(pace.size()));
    Taken taken(size_t(pace.size()));
    for (bool any = true; any;) {
        any = false;
        for (int run = 0; run < int(pace.size()); ++run) {
            for (int i = 0; i < pace[run]; ++i) {
                const int page = ranges.take(run);
                if (page < 0)
                    break;
                taken[size_t(run)].push_back(page);
                any = true;
            }
        }
    }
    // Once every page is out, every run hears so.
    for (int run = 0; run < int(pace.size()); ++run)
        if (ranges.take(run) != -1)
            return {};
    return taken;
}

// Whether the runs were handed pages 0 to `pages` − 1, each exactly once.
bool every_page_once(const Taken &taken, int pages)
{
    std::vector<int> seen(size_t(std::max(0, pages)), 0);
    for (const std::vector<int> &run : taken) {
        for (int page : run) {
            if (page < 0 || page >= pages || seen[size_t(page)]++)
                return false;
        }
    }
    return std::find(seen.begin(), seen.end(), 0) == seen.end();
}

// The unbroken ascending stretches a run's pages fall into.
int stretch_count(const std::vector<int> &pages)
{
    int count = 0;
    for (size_t i = 0; i < pages.size(); ++i)
        if (i == 0 || pages[i] != pages[i - 1] + 1)
            ++count;
    return count;
}

} // namespace

class PageRangesTest : public QObject
{
    Q_OBJECT

private slots:
    void every_page_once_in_stretches_data();
    void every_page_once_in_stretches();
    void lone_run_takes_the_pages_in_order_data();
    void lone_run_takes_the_pages_in_order();
    void runs_at_one_pace_keep_their_own_stretch_data();
    void runs_at_one_pace_keep_their_own_stretch();
    void threads_taking_at_once_share_every_page_once_data();
    void threads_taking_at_once_share_every_page_once();
};

void PageRangesTest::every_page_once_in_stretches_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("pace");
    QTest::newRow("one run") << 25 << QList<int>{1};
    QTest::newRow("no pages") << 0 << QList<int>{1, 1, 1};
    QTest::newRow("fewer pages than runs") << 3 << QList<int>{1, 1, 1, 1, 1};
    QTest::newRow("one run never starts") << 100 << QList<int>{1, 1, 0, 1};
    QTest::newRow("only the last run starts") << 100 << QList<int>{0, 0, 0, 1};
    QTest::newRow("one run four times as fast") << 400 << QList<int>{4, 1, 1, 1};
    QTest::newRow("one run a page now and then") << 400 << QList<int>{3, 3, 3, 3, 3, 1};
    QTest::newRow("paces all different") << 997 << QList<int>{1, 2, 3, 5, 8, 13, 21};
    QTest::newRow("a long manual, half the runs never start") << 1370 << QList<int>{1, 0, 2, 0, 1, 0, 3, 0};
}

void PageRangesTest::every_page_once_in_stretches()
{
    QFETCH(int, pages);
    QFETCH(QList<int>, pace);
    const Taken taken = take_in_rounds(pages, pace);
    QVERIFY(every_page_once(taken, pages));
    // A run leaves its stretch only to take over another's or half of one,
    // and the halves shrink: a few stretches at most, far fewer than its
    // pages, or the runs jump about the document.
    int most = 1;
    for (int length = 1; length < pages; length *= 2)
        most += 2;
    for (int run = 0; run < int(pace.size()); ++run) {
        QVERIFY2(stretch_count(taken[size_t(run)]) <= most, qPrintable(QStringLiteral("run %1").arg(run)));
        if (pace[run] == 0)
            QVERIFY(taken[size_t(run)].empty());
    }
}

void PageRangesTest::lone_run_takes_the_pages_in_order_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("runs");
    QTest::newRow("one page, one run") << 1 << 1;
    QTest::newRow("a long manual, 8 runs") << 1370 << 8;
    QTest::newRow("fewer pages than runs") << 5 << 15;
}

// Where the other runs never start (the pool was busy, the system refused
// their threads), the one that did searches the document front to back, as
// a search on one thread does.
void PageRangesTest::lone_run_takes_the_pages_in_order()
{
    QFETCH(int, pages);
    QFETCH(int, runs);
    QList<int> pace(runs, 0);
    pace[0] = 1;
    const Taken taken = take_in_rounds(pages, pace);
    QVERIFY(every_page_once(taken, pages));
    QCOMPARE(stretch_count(taken[0]), 1);
    QCOMPARE(taken[0].front(), 0);
}

void PageRangesTest::runs_at_one_pace_keep_their_own_stretch_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("runs");
    QTest::newRow("as many pages as runs") << 15 << 15;
    QTest::newRow("pages a multiple of the runs") << 60 << 15;
    QTest::newRow("a long manual on 15 runs") << 1370 << 15;
    QTest::newRow("a long manual on 2 runs") << 1371 << 2;
    QTest::newRow("fewer pages than runs") << 4 << 7;
}

// Runs that keep pace each search one stretch of consecutive pages from its
// start to its end, the stretches in run order and of lengths that differ
// by one at most: no run reaches into another's part of the file.
void PageRangesTest::runs_at_one_pace_keep_their_own_stretch()
{
    QFETCH(int, pages);
    QFETCH(int, runs);
    const Taken taken = take_in_rounds(pages, QList<int>(runs, 1));
    QVERIFY(every_page_once(taken, pages));
    int next = 0;
    size_t shortest = size_t(pages);
    size_t longest = 0;
    for (int run = 0; run < runs; ++run) {
        const std::vector<int> &own = taken[size_t(run)];
        shortest = std::min(shortest, own.size());
        longest = std::max(longest, own.size());
        if (own.empty())
            continue;
        QCOMPARE(own.front(), next);
        QCOMPARE(stretch_count(own), 1);
        next = own.back() + 1;
    }
    QCOMPARE(next, pages);
    QVERIFY(longest - shortest <= 1);
}

void PageRangesTest::threads_taking_at_once_share_every_page_once_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("runs");
    QTest::newRow("1 thread") << 5000 << 1;
    QTest::newRow("2 threads") << 5000 << 2;
    QTest::newRow("15 threads") << 5000 << 15;
    QTest::newRow("more threads than pages") << 20 << 32;
}

void PageRangesTest::threads_taking_at_once_share_every_page_once()
{
    QFETCH(int, pages);
    QFETCH(int, runs);
    for (int attempt = 0; attempt < 20; ++attempt) {
        engine::PageRanges ranges(pages, runs);
        Taken taken(static_cast<size_t>(runs));
        std::vector<std::thread> threads;
        for (int run = 0; run < runs; ++run) {
            threads.emplace_back([&, run] {
                for (int page = ranges.take(run); page >= 0; page = ranges.take(run))
                    taken[size_t(run)].push_back(page);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(every_page_once(taken, pages));
    }
}

QTEST_GUILESS_MAIN(PageRangesTest)
#include "tst_page_ranges.moc"
