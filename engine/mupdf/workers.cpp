#include "engine/mupdf/workers.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <mutex>

namespace engine {

int core_count()
{
    return std::max(1, QThread::idealThreadCount());
}

namespace {

// The engine's worker threads. The thread that asks for parallel work works
// too, so the pool has one thread fewer than the machine has cores.
QThreadPool &worker_pool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::max(1, core_count() - 1));
        made->setExpiryTimeout(30000);
        return made;
    }();
    return *pool;
}

} // namespace

void run_in_parallel(Context &context, fz_context *caller_ctx, int threads,
                     const std::function<void(fz_context *ctx, bool calling_thread)> &work, ContextKind kind)
{
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto run = [&](fz_context *ctx, bool calling_thread) {
        try {
            work(ctx, calling_thread);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };

    QSemaphore finished;
    int started = 0;
    for (int i = 1; i < threads; ++i) {
        // Everything the run uses lives until this function has waited for it.
        const bool ok = worker_pool().tryStart([&] {
            try {
                const ContextLease lease(context, kind);
                run(lease.get(), false);
            } catch (...) {
                // No context for this thread: the other runs do its share.
            }
            finished.release();
        });
        if (!ok)
            break;  // every pool thread is busy: the runs started share the work
        ++started;
    }
    run(caller_ctx, true);
    finished.acquire(started);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace engine
