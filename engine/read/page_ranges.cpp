#include "engine/read/page_ranges.h"

#include <algorithm>

namespace engine {

PageRanges::PageRanges(int pages, int runs)
{
    pages = std::max(0, pages);
    runs = std::max(1, runs);
    stretches.reserve(size_t(runs));
    // The first `pages % runs` stretches are one page longer.
    const int base = pages / runs;
    const int longer = pages % runs;
    int start = 0;
    for (int run = 0; run < runs; ++run) {
        const int length = base + (run < longer ? 1 : 0);
        stretches.push_back(Stretch{start, start + length});
        start += length;
    }
}

int PageRanges::take(int run)
{
    const std::lock_guard<std::mutex> lock(mutex);
    Stretch &own = stretches[size_t(run)];
    own.started = true;
    if (own.left() == 0) {
        // Nobody works on the stretch of a run that has not started: it is
        // taken whole, the first such. Otherwise the longest stretch's owner
        // goes on from its front and the back half, the larger half when the
        // length is odd, becomes this run's.
        Stretch *from = nullptr;
        for (Stretch &other : stretches) {
            if (other.left() == 0)
                continue;
            if (!other.started) {
                from = &other;
                break;
            }
            if (!from || other.left() > from->left())
                from = &other;
        }
        if (!from)
            return -1;
        const int start = from->started ? from->next + from->left() / 2 : from->next;
        own = Stretch{start, from->end, true};
        from->end = start;
    }
    return own.next++;
}

} // namespace engine
