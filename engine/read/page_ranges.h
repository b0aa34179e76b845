#pragma once

// Engine-internal: how Find shares a document's pages out among the runs that
// search it. Each run owns a stretch of consecutive pages and takes them in
// order, so that its worker's document parses only the part of the file
// those pages live in (a page's objects lie near each other, mostly in the
// same few object streams) rather than nearly every object of the file, as
// the workers did when each took whichever page came next. A run whose
// stretch is used up takes the stretch of a run that has not started yet
// whole, or else the back half of the longest stretch left, so neither a slow
// stretch nor one whose run never starts holds up the end of the search.

#include <mutex>
#include <vector>

namespace engine {

class PageRanges
{
public:
    // Pages 0 to `pages` − 1 in `runs` stretches (at least one) whose
    // lengths differ by one at most, run 0's first.
    PageRanges(int pages, int runs);

    // The next page for run `run` (0 ≤ run < runs): the next of its own
    // stretch, or the first of what it took from another; −1 once every
    // page has been handed out. Each page is handed out once. Any thread.
    int take(int run);

private:
    struct Stretch
    {
        int next;  // the first page not handed out yet
        int end;   // one past the stretch's last page
        bool started = false;  // whether its run has taken a page
        int left() const { return end - next; }
    };

    std::mutex mutex;
    std::vector<Stretch> stretches;
};

} // namespace engine
