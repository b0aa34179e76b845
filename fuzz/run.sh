#!/usr/bin/env bash
# Fuzzes the engine for a fixed time, then replays everything the run kept
# with leak checking. Fails on a crash, a sanitizer report, an allocation past
# libFuzzer's memory limit or a leak; lists inputs that ran into the time limit.
#
#     bash fuzz/run.sh <build-dir> <seconds> [workers]
#     bash fuzz/run.sh <build-dir> runs=<count>
#
# FUZZ_TARGET chooses the target: fuzz_engine (the default) or fuzz_save.
#
# The first form fuzzes for a time on several workers, so what it explores
# differs from run to run. The second runs a fixed number of inputs in one
# process with a fixed seed, a repeatable amount of work whatever the
# machine's speed, which is what the test command uses.
#
# The working corpus (seeds plus what earlier runs kept) and the artifacts stay
# in <build-dir>/fuzz-work/ (fuzz-work-save/ for fuzz_save), so that a longer run goes on where a short one
# stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
budget=$2
workers=${3:-$(nproc)}
if [[ $budget == runs=* ]]; then
  schedule=(-seed=1 -runs="${budget#runs=}")
else
  schedule=(-fork="$workers" -max_total_time="$budget")
fi
target=${FUZZ_TARGET:-fuzz_engine}
fuzzer="$build/fuzz/$target"
work="$build/fuzz-work"
[[ $target == fuzz_engine ]] || work="$build/fuzz-work-${target#fuzz_}"
mkdir -p "$work/corpus" "$work/artifacts"
cp -n fuzz/corpus/* "$work/corpus/"
rm -f "$work/artifacts/"*

# Leaks are looked for afterwards, with full stacks (see the suppressions
# file): checking them on every input with full stacks costs nine tenths of
# the speed.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
"$fuzzer" "${schedule[@]}" -timeout=30 -rss_limit_mb=2048 \
  -detect_leaks=0 -dict=fuzz/pdf.dict -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
grep -E '^#[0-9]+: cov' "$work/fuzz.log" | tail -n 1 || true
grep -E '^(stat::|INFO: exiting|==[0-9]+==ERROR|SUMMARY)' "$work/fuzz.log" || true

timeouts=$(find "$work/artifacts" -name 'timeout-*' | wc -l)
failures=$(find "$work/artifacts" -type f ! -name 'timeout-*' | wc -l)
if [[ $timeouts -gt 0 ]]; then
  echo "inputs over the 30 s limit (not a failure; look at them):"
  find "$work/artifacts" -name 'timeout-*'
fi
if [[ $status -ne 0 || $failures -gt 0 ]]; then
  echo "FAIL: the fuzzer stopped with status $status; artifacts:"
  find "$work/artifacts" -type f ! -name 'timeout-*'
  echo "reproduce with: $fuzzer <artifact>; the log is $work/fuzz.log"
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$PWD/tests/robustness/lsan.supp:print_suppressions=0
if ! "$fuzzer" -runs=0 -timeout=60 "$work/corpus" >"$work/replay.log" 2>&1; then
  grep -E -A40 '==[0-9]+==ERROR' "$work/replay.log" | head -n 80 || tail -n 40 "$work/replay.log"
  echo "FAIL: replaying the kept corpus found a leak or a fault; the log is $work/replay.log"
  exit 1
fi
echo "fuzzing passed: $(find "$work/corpus" -type f | wc -l) inputs kept, replayed with leak checking"
