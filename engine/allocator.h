#pragma once

// Bounded memory for MuPDF. Every allocation MuPDF makes goes through the
// engine's allocator, which counts the bytes it hands out and refuses any
// request that would take the total past a cap. MuPDF answers a refusal by
// evicting what it can from its cache (the store, which keeps its own default
// budget of 256 MiB) and retrying; when that is not enough it raises its usual
// out-of-memory error, which reaches the program as engine::Error like every
// other MuPDF failure. A file that would make MuPDF allocate without bound (a
// stream inflating to gigabytes, an image claiming huge dimensions) therefore
// fails to open, render or save instead of taking the machine's memory.
//
// The cap is a quarter of the machine's physical memory, but at least 1 GiB
// (so that the largest render the program allows, 2^28 pixels, has room) and
// at most 8 GiB (no document the program can show needs more, and a
// workstation with a lot of memory should not have to give half of it up
// before a hostile file is stopped).
//
// Not covered: libraries that MuPDF calls but that allocate with the C
// library directly (the system's OpenJPEG, libjpeg and HarfBuzz).

#include <cstdint>

namespace engine {

constexpr std::uint64_t min_memory_cap = std::uint64_t(1) << 30;
constexpr std::uint64_t max_memory_cap = std::uint64_t(8) << 30;

// The cap for a machine with `physical` bytes of memory (0 when unknown).
std::uint64_t memory_cap_for(std::uint64_t physical);

// The machine's physical memory in bytes, 0 when it cannot be told.
std::uint64_t physical_memory();

// The cap in force: memory_cap_for(physical_memory()) unless replaced.
std::uint64_t memory_cap();

// Replaces the cap (0 puts the default back) and returns the previous one.
// Allocations already made stay; only later requests are measured against
// the new cap. For tests, which exercise the refusal without filling
// gigabytes.
std::uint64_t set_memory_cap(std::uint64_t bytes);

// Bytes MuPDF holds at this moment through the allocator.
std::uint64_t memory_in_use();

// The most it has held at once since the process started or since the last
// reset_memory_peak, which starts the measure again from what is held now.
// Taken when a thread books more bytes against the cap, so it may miss up to
// half a megabyte per thread allocating at that moment.
std::uint64_t memory_peak();
void reset_memory_peak();

// Requests refused since the process started.
std::uint64_t memory_refusals();

} // namespace engine
