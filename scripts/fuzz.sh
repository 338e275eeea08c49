#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs one of them, or all, for a number of seconds each. They live in the
# address build of scripts/sanitize.sh (same folder, same flags plus libFuzzer's
# coverage hooks), so CI compiles the tree once for both.
#   scripts/fuzz.sh TARGET SECONDS     e.g. scripts/fuzz.sh commandline 600
#   scripts/fuzz.sh all SECONDS        every target in turn (CI: a few seconds each)
#   scripts/fuzz.sh list               the target names
# Folder: $BUILD_DIR, else build-asan. The kept findings in fuzz/regressions/TARGET
# are run first and must pass; the seeds in fuzz/corpus/TARGET start a working
# corpus in the build folder (the repository's seeds are never changed). A
# finding is written to <build>/artifacts/TARGET/ and ends the run with failure:
# fix it, then keep the input in fuzz/regressions/TARGET.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-asan}
targets=(commandline tcpframing posnetanswer kasaposnet thermalanswer xml xmljobs orders ini amounts script apidocument)
what=${1:-}
if [ "$what" = list ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
secs=${2:-}
if [ -z "$what" ] || [ -z "$secs" ]; then
  echo "usage: $0 TARGET|all SECONDS  (targets: ${targets[*]})" >&2
  exit 2
fi
if [ "$what" = all ]; then run=("${targets[@]}"); else run=("$what"); fi
for t in "${run[@]}"; do
  [[ " ${targets[*]} " == *" $t "* ]] || { echo "fuzz: unknown target $t" >&2; exit 2; }
done

if [ ! -f "$build/build.ninja" ]; then
  BUILD_DIR=$build SANITIZE_CONFIGURE_ONLY=1 bash "$root/scripts/sanitize.sh" address
fi
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${run[@]}")

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
rc=0
for t in "${run[@]}"; do
  exe=$build/fuzz/fuzz_$t
  reg=$root/fuzz/regressions/$t
  work=$build/corpus/$t
  art=$build/artifacts/$t
  mkdir -p "$work" "$art"
  if [ -d "$reg" ] && [ -n "$(ls -A "$reg")" ]; then
    echo "fuzz $t: $(ls "$reg" | wc -l) kept findings"
    "$exe" -runs=0 "$reg"/* >"$art/regressions.log" 2>&1 || { cat "$art/regressions.log"; rc=1; continue; }
  fi
  log=$art/run.log
  if "$exe" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$art/" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    persec=$(grep -o 'exec/s: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    echo "fuzz $t: ${secs} s, $execs runs, $persec exec/s, no finding"
  else
    rc=1
    echo "fuzz $t: FINDING (log $log, input in $art)"
    grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -20
  fi
done
exit $rc
