#pragma once

// Engine-internal: the deadline that stops a page's interpretation once it has
// used up the work budget (engine.h, work_budget_ms).

#include "engine/mupdf_guard.h"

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

} // namespace engine
