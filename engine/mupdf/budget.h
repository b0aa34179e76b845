#pragma once

// Engine-internal: the work budget (engine.h, work_budget_ms), which stops a
// page's interpretation once it has run too long.

#include "engine/mupdf/guard.h"

namespace engine {

// Arms `cookie` for the duration of one piece of work: a watchdog thread,
// shared by the process, sets its abort flag when the budget has passed, and
// MuPDF's interpreter stops at its next operator. Create it before the
// guarded block that passes the cookie to MuPDF (it has a destructor) and
// keep it alive until that block has ended.
class Deadline
{
public:
    explicit Deadline(fz_cookie *cookie);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    // Whether the watchdog has aborted the work.
    bool expired() const;

private:
    fz_cookie *cookie;
};

// Runs `work(cookie)` under the work budget: `work` passes the cookie to the
// MuPDF calls that interpret the page (in its own guarded blocks). Past the
// budget it throws Timeout with `overdue` as its message, whether MuPDF
// stopped with an error or just ended early (an aborted run can also end
// without one, its result cut short); any other failure goes on as thrown.
// What `work` made must be held by Owned handles, so that a failure drops it.
template <typename Work>
void within_budget(const QString &overdue, Work &&work)
{
    fz_cookie cookie = {};
    const Deadline deadline(&cookie);
    try {
        work(&cookie);
    } catch (...) {
        if (!deadline.expired())
            throw;
    }
    if (deadline.expired())
        throw Timeout(overdue);
}

} // namespace engine
