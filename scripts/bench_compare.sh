#!/usr/bin/env bash
# Runs the performance suite (bench/bench_suite.cpp) on the code of BASE_REV
# and on the current tree, side by side in one run, and prints one table:
# each measurement before and after, their ratio, the cores used and the peak
# resident memory of each. Then MuPDF's own rendering of the vector-heavy
# page, single-threaded and banded on every core (mutool draw), for the same
# page at the same resolution.
#
#   scripts/bench_compare.sh [BASE_REV]        (default 69f849b)
#
# BASE_REV is checked out as a detached git worktree in build-bench/base-src
# and given the current tree's bench/ sources, so that both sides run the
# same measurements; each side is built (target bench_suite only) in its own
# build directory under build-bench/. Every measurement runs in a fresh
# process, before and after in turn, so that each peak resident figure is
# that measurement's alone and a machine busy with other work slows both
# sides alike. Results stay in build-bench/results/{before,after}/*.json.
#
# Environment:
#   BENCH_FILTER  Google Benchmark filter of the measurements to run (default
#                 "-save/mupdf": MuPDF's own level-4 save takes a minute a side)
#   BENCH_XVFB=1  run the suite under Xvfb on the xcb platform instead of the
#                 offscreen platform
#   JOBS          build parallelism (default 8)
#   PDFSTAMP_CORPUS  the folder of the real documents that
#                 ../shared/corpus/fetch.sh fills (default: its files/ folder
#                 beside this repository); measurements on them are skipped
#                 where they are missing
set -euo pipefail

base_rev=${1:-69f849b}
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$root/build-bench
jobs=${JOBS:-8}
filter=${BENCH_FILTER:--save/mupdf}
export PDFSTAMP_CORPUS=${PDFSTAMP_CORPUS:-$root/../shared/corpus/files}
started=$(date +%s)

base_sha=$(git -C "$root" rev-parse --verify "${base_rev}^{commit}")
head_sha=$(git -C "$root" rev-parse HEAD)
dirty=""
[[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ]] || dirty=" with uncommitted changes"

mkdir -p "$work"
log=$work/bench_compare.log
: >"$log"

# --- Sources and builds --------------------------------------------------------------

base_src=$work/base-src
if [[ -e "$base_src/.git" ]]; then
  git -C "$base_src" checkout --quiet --detach --force "$base_sha"
else
  git -C "$root" worktree add --quiet --detach --force "$base_src" "$base_sha"
fi
rm -rf "$base_src/bench"
cp -a "$root/bench" "$base_src/bench"

build() {  # source directory, build directory
  echo "building $1 in $2" >&2
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSTAMP_BUILD_BENCH=ON >>"$log" 2>&1
  cmake --build "$2" -j"$jobs" --target bench_suite >>"$log" 2>&1 || {
    echo "the build in $2 failed; see $log" >&2
    exit 1
  }
}
build "$base_src" "$work/base-build"
build "$root" "$work/current-build"
before_bin=$work/base-build/bench/bench_suite
after_bin=$work/current-build/bench/bench_suite

# --- Running ------------------------------------------------------------------------

run_suite() {  # binary, arguments...
  if [[ "${BENCH_XVFB:-0}" == 1 ]]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1200x24" "$@"
  else
    "$@"
  fi
}

rm -rf "$work/results"
mkdir -p "$work/results/before" "$work/results/after"
mapfile -t names < <("$after_bin" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null)
[[ ${#names[@]} -gt 0 ]] || { echo "no measurement matches $filter" >&2; exit 1; }

index=0
measure() {  # label, name, extra arguments... (taskset or suite tag)
  local label=$1 name=$2
  shift 2
  local pattern="^${name}\$"
  for side in before after; do
    local bin=$before_bin
    [[ $side == after ]] && bin=$after_bin
    local out
    out=$work/results/$side/$(printf '%02d' "$index").json
    echo "  $label: $side" >&2
    local prefix=()
    local args=()
    for extra in "$@"; do
      if [[ $extra == taskset:* ]]; then prefix=(taskset -c "${extra#taskset:}"); else args+=("$extra"); fi
    done
    if ! run_suite "${prefix[@]}" "$bin" --benchmark_filter="$pattern" --benchmark_out="$out" \
      --benchmark_out_format=json "${args[@]}" >>"$log" 2>&1; then
      echo "    $label ($side) did not finish; see $log" >&2
    fi
  done
  index=$((index + 1))
}

echo "measuring (${#names[@]} measurements, each before and after in its own process)" >&2
for name in "${names[@]}"; do
  measure "$name" "$name"
done
# The page change on two cores: the rendering must not be slower than the
# single-threaded bare rasterization there either.
for name in "${names[@]}"; do
  if [[ $name == render/full/vector/* || $name == render/fresh/nodes/* || $name == render/fresh/weird/* ]]; then
    measure "$name on 2 cores" "$name" "taskset:0,1" "--suite_tag=2 cores"
  fi
done

# The first Find on one core: the parallel Find must be well below it.
for name in "${names[@]}"; do
  if [[ $name == find/first/*/* ]]; then
    measure "$name on 1 core" "$name" "taskset:0" "--suite_tag=1 core"
  fi
done

# --- MuPDF's own rendering of the vector-heavy page ------------------------------------

docs=$work/docs
"$after_bin" --write-documents "$docs" >>"$log" 2>&1
cores=$(nproc)
dpi=108  # 150 %
mutool_rows=()
if command -v mutool >/dev/null; then
  mutool_time() {  # label, mutool arguments...: median wall ms and peak RSS of three runs
    local label=$1
    shift
    local walls=() rss=0
    for run in 1 2 3; do
      local start end peak
      start=$(date +%s%N)
      peak=$(/usr/bin/time -f '%M' mutool draw -q "$@" 2>&1 >/dev/null | grep -E '^[0-9]+$' | tail -1)
      end=$(date +%s%N)
      walls+=($(((end - start) / 1000000)))
      [[ ${peak:-0} -gt $rss ]] && rss=$peak
    done
    local median
    median=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 2p)
    mutool_rows+=("$label|$median|$((rss / 1024))")
  }
  page=("$docs/vector.pdf" 1)
  mutool_time "mutool draw, 1 thread" -c rgb -r "$dpi" -F pam -o /dev/null "${page[@]}"
  mutool_time "mutool draw -P -B 64 -T $cores" -P -B 64 -T "$cores" -c rgb -r "$dpi" -F pam -o /dev/null "${page[@]}"
  mutool_time "mutool draw -P -B 64 -T 2" -P -B 64 -T 2 -c rgb -r "$dpi" -F pam -o /dev/null "${page[@]}"
  # The heaviest real vector pages, the same way.
  corpus=${PDFSTAMP_CORPUS:-../shared/corpus/files}
  for real in ctx-nodes-p1.pdf ctx-present-weird-p3.pdf; do
    [[ -f $corpus/$real ]] || continue
    mutool_time "$real: mutool draw, 1 thread" -c rgb -r "$dpi" -F pam -o /dev/null "$corpus/$real" 1
    mutool_time "$real: mutool draw -P -B 64 -T $cores" -P -B 64 -T "$cores" -c rgb -r "$dpi" -F pam -o /dev/null \
      "$corpus/$real" 1
  done
fi

# --- The table --------------------------------------------------------------------------

echo
echo "Before: $base_sha ($base_rev). After: $head_sha$dirty. Both with bench/ of the current tree."
platform=offscreen
[[ "${BENCH_XVFB:-0}" == 1 ]] && platform="xcb under Xvfb"
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; platform $platform."
echo "Figures: median of each measurement's steps; an interaction's steps include the repaint they cause."
echo "Peak RSS: VmHWM of the measurement's own process, reset at the start of the measurement."
echo
"$after_bin" --compare "$work/results/before" "$work/results/after"
if [[ ${#mutool_rows[@]} -gt 0 ]]; then
  echo
  echo "MuPDF's own rendering of the vector-heavy page at $dpi dpi (150 %), whole process (parse, render, write PAM to"
  echo "/dev/null), median of 3 runs:"
  echo
  echo "| command | wall ms | of 1 thread | peak RSS MiB |"
  echo "|---|---:|---:|---:|"
  single=${mutool_rows[0]#*|}
  single=${single%%|*}
  for row in "${mutool_rows[@]}"; do
    IFS='|' read -r label ms rss <<<"$row"
    ratio=$(awk -v a="$ms" -v b="$single" 'BEGIN { printf "%.2f x", a / b }')
    echo "| $label | $ms | $ratio | $rss |"
  done
fi
echo
echo "Run time $(($(date +%s) - started)) s; log in $log."
