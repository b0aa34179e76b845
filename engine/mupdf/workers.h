#pragma once

// Engine-internal: the engine's worker threads, and the rules by which the
// program's threads share MuPDF. Every piece of parallel work in the program
// runs through run_in_parallel; this is the whole contract.
//
// Contexts
//   Context::ctx, the process's context, belongs to the GUI thread. Every
//   other thread works in a context of its own for the time it works, held
//   by a ContextLease: a clone from the pool of clones, or, for text
//   extraction, a solo context that shares nothing (see Context::Solo). The context is made with MuPDF's locks, so clones may
//   run at the same time.
//
// Documents and pages
//   A document is used by one thread at a time. The GUI thread opens the
//   document, loads its pages and records their display lists. Find runs on
//   a thread of its own and on pool threads; none of them touches the
//   document itself: each takes a worker of the document's search cache
//   (engine/read/search_cache.h), a context of the cache's own with a
//   document opened in it from the same bytes, kept from one search to the
//   next, used by the one thread that holds it and dropped with the cache.
//   Saving and printing run on a thread of their own under a ThreadScope
//   (engine.h), which leases a clone for that thread's life: the thread opens
//   its copy from the open document's bytes, works on it and drops it there;
//   a document it opens for the GUI thread (the saved file) passes to the GUI
//   thread when the thread has finished, and is used there with `ctx`;
//   before that, the thread records and draws the page the window shows of
//   it, and the display list and image pass over with the document.
//
// Display lists
//   Recorded by the thread that uses the document (the GUI thread, or the
//   save thread for the saved file's page on show); never changed afterwards, so any number of
//   threads may run one at once, each with its own clone and its own cookie
//   (MuPDF writes progress counts into the cookie). The last reference to a
//   list, and the pixmap behind a page image, may go on any thread: they are
//   dropped through a leased clone.
//
// Work and its failures
//   run_in_parallel(work) runs `work` on the calling thread and, at the same
//   time, on idle threads of one pool (cores − 1 threads: the calling thread
//   makes the last core's worth). The runs share the work out among
//   themselves (typically by taking the next index of an atomic counter), so
//   that the calling thread alone can finish it: a pool thread that is busy
//   or gets no context does not run. Nor does one that has not begun by the
//   time the calling thread's run returns (the system refused its thread):
//   it is withdrawn, and only runs that began are waited for, so no wait
//   depends on a thread that may never exist. Whatever a run throws (engine::Error,
//   Timeout, std::bad_alloc, anything) is caught on its own thread; once
//   every run has returned, the first failure is rethrown on the calling
//   thread. Work that must stop the other runs at a failure says so itself
//   (a shared flag its runs check).
//
// The work budget
//   One more thread, the watchdog (engine/mupdf/budget.h), does no work of
//   its own: it only sets the abort flag of cookies whose time has run out.

#include "engine/mupdf/context.h"

#include <functional>

namespace engine {

// Runs `work(ctx, calling_thread)` on the calling thread (with `caller_ctx`)
// and on up to `threads` − 1 pool threads, each with a context of `context`'s
// of the given kind leased for the run; returns when every run has returned,
// rethrowing the first failure of any of them.
void run_in_parallel(Context &context, fz_context *caller_ctx, int threads,
                     const std::function<void(fz_context *ctx, bool calling_thread)> &work,
                     ContextKind kind = ContextKind::clone);

// Threads the engine's parallel work uses at most: the machine's cores.
int core_count();

} // namespace engine
