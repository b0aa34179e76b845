#include "engine/mupdf/budget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace engine {

namespace {

std::atomic<int> budget_ms{default_work_budget_ms};

using Clock = std::chrono::steady_clock;

// One thread for the process that sets the abort flag of every armed cookie
// whose deadline has passed. It sleeps until the earliest deadline.
class Watchdog
{
public:
    static Watchdog &instance()
    {
        static Watchdog watchdog;
        return watchdog;
    }

    void arm(fz_cookie *cookie, Clock::time_point deadline)
    {
        bool sooner = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            armed[cookie] = Entry{deadline, false};
            if (!thread.joinable()) {
                try {
                    thread = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                    // The system refuses another thread: the work goes on
                    // without a budget, and the next arm tries again.
                }
            }
            // The watchdog is woken only for a deadline before the one it
            // sleeps until; with one budget for all work, a new deadline
            // comes after every earlier one, and drawing a page never wakes
            // it.
            sooner = deadline < sleeping_until;
        }
        if (sooner)
            wake.notify_one();
    }

    // Forgets `cookie`; afterwards the watchdog never touches it again.
    // Returns whether it had aborted it.
    bool disarm(fz_cookie *cookie)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = armed.find(cookie);
        if (it == armed.end())
            return false;
        const bool fired = it->second.fired;
        armed.erase(it);
        return fired;
    }

    bool fired(fz_cookie *cookie)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = armed.find(cookie);
        return it != armed.end() && it->second.fired;
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }

private:
    struct Entry
    {
        Clock::time_point deadline;
        bool fired = false;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto &[cookie, entry] : armed) {
                if (entry.fired)
                    continue;
                if (entry.deadline <= now) {
                    // MuPDF reads the flag without a lock; an int written once
                    // is what its cookie protocol expects.
                    cookie->abort = 1;
                    entry.fired = true;
                } else if (entry.deadline < next) {
                    next = entry.deadline;
                }
            }
            // With nothing armed it still wakes once a budget from now,
            // before any deadline armed meanwhile can have passed.
            if (next == Clock::time_point::max())
                next = now + std::chrono::milliseconds(work_budget_ms());
            sleeping_until = next;
            wake.wait_until(lock, next);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::map<fz_cookie *, Entry> armed;
    bool stopping = false;
    // When the watchdog wakes next by itself (before it first sleeps, it
    // looks at what is armed anyway).
    Clock::time_point sleeping_until = Clock::time_point::max();
    std::thread thread;
};

} // namespace

int work_budget_ms()
{
    return budget_ms.load();
}

int set_work_budget_ms(int milliseconds)
{
    return budget_ms.exchange(milliseconds > 0 ? milliseconds : default_work_budget_ms);
}

Deadline::Deadline(fz_cookie *cookie) : cookie(cookie)
{
    Watchdog::instance().arm(cookie, Clock::now() + std::chrono::milliseconds(work_budget_ms()));
}

Deadline::~Deadline()
{
    Watchdog::instance().disarm(cookie);
}

bool Deadline::expired() const
{
    return Watchdog::instance().fired(cookie);
}

} // namespace engine
