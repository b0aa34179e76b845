#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite,
# then again under the sanitizers, then the fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer:
# any report ends its test, and leaks are checked at every test's exit (full
# stacks, so that the suppressions, which name library frames, can match).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/robustness/lsan.supp:print_suppressions=0
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSTAMP_SANITIZE=ON -DPDFSTAMP_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$(nproc)"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

# The engine's fuzz target (clang, libFuzzer): every committed seed once, then
# 12,000 inputs fuzzed from a fixed seed in one process (a fixed amount of
# work, not a time limit, so runs explore nearly the same inputs) and a leak-checked replay of what it
# kept. Open-ended, time-limited runs are the README's longer command.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSTAMP_FUZZ=ON \
  -DPDFSTAMP_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_engine fuzz_save
ctest --test-dir build-fuzz --output-on-failure -R '^fuzz_'
bash fuzz/run.sh build-fuzz runs=12000
# The save path's target (open, stamp, save, check, reopen, compare pages,
# text and stamps) the same way: its seeds replayed above
# (fuzz_save_corpus_replay), then 3,000 inputs fuzzed from a fixed seed and a
# leak-checked replay of what it kept (its own corpus, fuzz-work-save/).
FUZZ_TARGET=fuzz_save bash fuzz/run.sh build-fuzz runs=3000
