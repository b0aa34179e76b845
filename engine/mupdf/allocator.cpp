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
std::atomic<std::uint64_t> in_use{0};
std::atomic<std::uint64_t> peak{0};
std::atomic<std::uint64_t> refusals{0};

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

// Books `size` more bytes, or refuses them when the total would pass the cap.
bool reserve(std::size_t size)
{
    const std::uint64_t limit = current_cap();
    std::uint64_t used = in_use.load(std::memory_order_relaxed);
    do {
        if (size > limit || used > limit - size) {
            refusals.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    } while (!in_use.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    const std::uint64_t now = used + size;
    std::uint64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
    return true;
}

void release(std::size_t size)
{
    in_use.fetch_sub(size, std::memory_order_relaxed);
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
    return in_use.load(std::memory_order_relaxed);
}

std::uint64_t memory_peak()
{
    return peak.load(std::memory_order_relaxed);
}

void reset_memory_peak()
{
    peak.store(in_use.load(std::memory_order_relaxed), std::memory_order_relaxed);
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
