#include "engine/allocator.h"

#include "engine/mupdf/context.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace engine {

namespace {

// Each block carries its size in a header in front of it, padded so that the
// pointer MuPDF gets keeps malloc's alignment.
constexpr std::size_t header_size = alignof(std::max_align_t);
static_assert(header_size >= sizeof(std::size_t));

std::atomic<std::uint64_t> cap{0};  // 0: not decided yet
// Bytes booked against the cap: those MuPDF holds plus every thread's credit.
// On a cache line of its own, as the threads' credits are.
alignas(64) std::atomic<std::uint64_t> booked{0};
alignas(64) std::atomic<std::uint64_t> peak{0};
std::atomic<std::uint64_t> refusals{0};

// Each thread books memory from `booked` a batch at a time and hands it out
// from its own credit, so that threads allocating at once (Find's workers
// make millions of small allocations each) do not all write one shared
// counter: that cache line bouncing between cores cost a parallel search a
// quarter of its time. A thread's credit stays below 2 batches; beyond that
// it goes back to `booked`. When the cap would refuse a request, every
// thread's credit is taken back first, so the cap refuses only what the
// bytes held would not leave room for.
constexpr std::uint64_t batch = std::uint64_t(256) << 10;

struct alignas(64) Credit
{
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> taken{false};  // by a live thread
    Credit *next = nullptr;
};

// Every credit record ever made, newest first. Records are never freed: a
// thread that ends leaves its record to the next thread.
std::atomic<Credit *> credits{nullptr};

thread_local Credit *own_credit __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once this thread's credit has been given back at its end: later
// requests of the thread book directly.
thread_local bool credit_returned __attribute__((tls_model("initial-exec"))) = false;

// Gives the thread's credit back when the thread ends.
struct CreditReturn
{
    ~CreditReturn()
    {
        Credit *credit = own_credit;
        own_credit = nullptr;
        credit_returned = true;
        if (!credit)
            return;
        booked.fetch_sub(credit->bytes.exchange(0), std::memory_order_relaxed);
        credit->taken.store(false, std::memory_order_release);
    }
};

Credit *thread_credit()
{
    if (own_credit || credit_returned)
        return own_credit;
    thread_local CreditReturn give_back_at_exit __attribute__((tls_model("initial-exec")));
    (void)give_back_at_exit;
    for (Credit *credit = credits.load(std::memory_order_acquire); credit; credit = credit->next) {
        bool expected = false;
        if (credit->taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return own_credit = credit;
    }
    auto *made = new (std::nothrow) Credit;
    if (!made)
        return nullptr;
    made->taken.store(true, std::memory_order_relaxed);
    made->next = credits.load(std::memory_order_relaxed);
    while (!credits.compare_exchange_weak(made->next, made, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return own_credit = made;
}

std::uint64_t all_credit()
{
    std::uint64_t sum = 0;
    for (Credit *credit = credits.load(std::memory_order_acquire); credit; credit = credit->next)
        sum += credit->bytes.load(std::memory_order_relaxed);
    return sum;
}

std::uint64_t current_cap()
{
    std::uint64_t value = cap.load(std::memory_order_relaxed);
    if (value == 0) {
        std::uint64_t decided = memory_cap_for(physical_memory());
        // Keep a cap that a test set meanwhile.
        cap.compare_exchange_strong(value, decided);
        value = cap.load(std::memory_order_relaxed);
    }
    return value;
}

// Adds `size` to `booked`, or refuses when the total would pass the cap.
bool book(std::uint64_t size)
{
    const std::uint64_t limit = current_cap();
    std::uint64_t used = booked.load(std::memory_order_relaxed);
    do {
        if (size > limit || used > limit - size)
            return false;
    } while (!booked.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    return true;
}

std::uint64_t held()
{
    const std::uint64_t total = booked.load(std::memory_order_relaxed);
    const std::uint64_t credit = all_credit();
    return total > credit ? total - credit : 0;
}

// The peak is taken where the total booked grows: what a thread then hands
// out of its credit raises the bytes held by at most a batch or two per
// thread unseen.
void note_peak()
{
    const std::uint64_t now = held();
    std::uint64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

// Takes every thread's credit back into `booked`.
void reclaim_credit()
{
    for (Credit *credit = credits.load(std::memory_order_acquire); credit; credit = credit->next)
        booked.fetch_sub(credit->bytes.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

// Hands `size` more bytes to MuPDF, or refuses them when the bytes held
// would pass the cap.
bool reserve(std::size_t size)
{
    Credit *credit = thread_credit();
    if (credit) {
        std::uint64_t have = credit->bytes.load(std::memory_order_relaxed);
        while (have >= size) {
            if (credit->bytes.compare_exchange_weak(have, have - size, std::memory_order_relaxed))
                return true;
        }
        if (book(std::uint64_t(size) + batch)) {
            credit->bytes.fetch_add(batch, std::memory_order_relaxed);
            note_peak();
            return true;
        }
    }
    bool booked_now = book(size);
    if (!booked_now) {
        reclaim_credit();
        booked_now = book(size);
    }
    if (booked_now) {
        note_peak();
        return true;
    }
    refusals.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void release(std::size_t size)
{
    Credit *credit = thread_credit();
    if (!credit) {
        booked.fetch_sub(size, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t now = credit->bytes.fetch_add(size, std::memory_order_relaxed) + size;
    if (now > 2 * batch)
        booked.fetch_sub(credit->bytes.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

unsigned char *base_of(void *block)
{
    return static_cast<unsigned char *>(block) - header_size;
}

std::size_t size_of(void *block)
{
    std::size_t size;
    std::memcpy(&size, base_of(block), sizeof size);
    return size;
}

void *finish(unsigned char *base, std::size_t size)
{
    std::memcpy(base, &size, sizeof size);
    return base + header_size;
}

void *bounded_malloc(void *, std::size_t size)
{
    if (size > SIZE_MAX - header_size || !reserve(size))
        return nullptr;
    auto *base = static_cast<unsigned char *>(std::malloc(size + header_size));
    if (!base) {
        release(size);
        return nullptr;
    }
    return finish(base, size);
}

void bounded_free(void *, void *block)
{
    if (!block)
        return;
    release(size_of(block));
    std::free(base_of(block));
}

void *bounded_realloc(void *user, void *block, std::size_t size)
{
    if (!block)
        return bounded_malloc(user, size);
    if (size == 0) {
        bounded_free(user, block);
        return nullptr;
    }
    const std::size_t old_size = size_of(block);
    if (size > SIZE_MAX - header_size)
        return nullptr;
    if (size > old_size && !reserve(size - old_size))
        return nullptr;
    auto *base = static_cast<unsigned char *>(std::realloc(base_of(block), size + header_size));
    if (!base) {
        // The old block is still there, with its old size.
        if (size > old_size)
            release(size - old_size);
        return nullptr;
    }
    if (size < old_size)
        release(old_size - size);
    return finish(base, size);
}

} // namespace

std::uint64_t memory_cap_for(std::uint64_t physical)
{
    const std::uint64_t quarter = physical / 4;
    if (quarter < min_memory_cap)
        return min_memory_cap;
    if (quarter > max_memory_cap)
        return max_memory_cap;
    return quarter;
}

std::uint64_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return 0;
    return std::uint64_t(pages) * std::uint64_t(page_size);
}

std::uint64_t memory_cap()
{
    return current_cap();
}

std::uint64_t set_memory_cap(std::uint64_t bytes)
{
    const std::uint64_t previous = current_cap();
    cap.store(bytes == 0 ? memory_cap_for(physical_memory()) : bytes, std::memory_order_relaxed);
    return previous;
}

std::uint64_t memory_in_use()
{
    return held();
}

std::uint64_t memory_peak()
{
    return peak.load(std::memory_order_relaxed);
}

void reset_memory_peak()
{
    peak.store(held(), std::memory_order_relaxed);
}

std::uint64_t memory_refusals()
{
    return refusals.load(std::memory_order_relaxed);
}

// The allocator the engine's fz_context is created with.
fz_alloc_context *bounded_allocator()
{
    static fz_alloc_context allocator{nullptr, bounded_malloc, bounded_realloc, bounded_free};
    return &allocator;
}

} // namespace engine
