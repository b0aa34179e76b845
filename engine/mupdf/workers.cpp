#include "engine/mupdf/workers.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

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

namespace {

// A pool task's share of one run_in_parallel call. Whichever comes first, the
// task starting or the calling thread withdrawing it, decides: a task
// withdrawn before it started returns at once and touches nothing else of the
// call, so the call may return without waiting for it. Qt's pool can report a
// task started whose thread the system refused to create ("QThread::start:
// Thread creation error"); such a task never runs, and is withdrawn.
struct PoolShare
{
    enum State { waiting, running, withdrawn };
    std::atomic<int> state{waiting};
    QSemaphore returned;  // released by a task that ran, when it has returned

    bool begin()
    {
        int expected = waiting;
        return state.compare_exchange_strong(expected, running);
    }
    bool withdraw()
    {
        int expected = waiting;
        return state.compare_exchange_strong(expected, withdrawn);
    }
};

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

    std::vector<std::shared_ptr<PoolShare>> shares;
    for (int i = 1; i < threads; ++i) {
        auto share = std::make_shared<PoolShare>();
        // The task holds its share; what else it uses lives until this
        // function has waited for every task that began.
        const bool ok = worker_pool().tryStart([share, &context, kind, &run] {
            if (!share->begin())
                return;  // withdrawn: the call may already have returned
            try {
                const ContextLease lease(context, kind);
                run(lease.get(), false);
            } catch (...) {
                // No context for this thread: the other runs do its share.
            }
            share->returned.release();
        });
        if (!ok)
            break;  // every pool thread is busy: the runs started share the work
        shares.push_back(std::move(share));
    }
    run(caller_ctx, true);
    // The calling thread's run has taken every piece of work no other run
    // took: a task that has not begun by now has nothing left to do, and is
    // withdrawn rather than waited for. Only tasks that are running are.
    for (const std::shared_ptr<PoolShare> &share : shares) {
        if (!share->withdraw())
            share->returned.acquire();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace engine
