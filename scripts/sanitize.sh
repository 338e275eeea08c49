#!/usr/bin/env bash
# Builds the tree with sanitizers in a folder of its own and runs the whole test
# suite under them.
#   scripts/sanitize.sh address [ctest arguments]   AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread  [ctest arguments]   ThreadSanitizer
# Folder: $BUILD_DIR, else build-asan / build-tsan. Compiler: $CC/$CXX, else clang
# when installed, else gcc. The build is lean (-O1, no benchmark programs) so that
# CI can afford it; ccache serves repeated builds.
# Suppressions (scripts/sanitize/*.supp) hold third-party noise only, each entry
# with the reason; a finding in our own code is fixed, never suppressed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
case "$mode" in
  address)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    build=${BUILD_DIR:-$root/build-asan} ;;
  thread)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    build=${BUILD_DIR:-$root/build-tsan} ;;
  *)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2 ;;
esac
if [ -z "${CXX:-}" ]; then
  if command -v clang++ >/dev/null; then export CC=clang CXX=clang++; else export CC=gcc CXX=g++; fi
fi
supp=$root/scripts/sanitize
# With clang the address build also carries libFuzzer's coverage hooks and the
# fuzz targets (scripts/fuzz.sh uses the same folder): one build serves both.
fuzz=OFF
if [ "$mode" = address ] && [[ "$($CXX --version 2>/dev/null)" == *clang* ]]; then
  flags="$flags -fsanitize=fuzzer-no-link"
  fuzz=ON
fi

start=$(date +%s)
linkflags="${flags/-fsanitize=fuzzer-no-link/}"
if [ "$mode" = thread ]; then
  # What the runtime cannot see in the system's libraries, made visible to it:
  # timed mutexes, QProcess's clone, Qt's hand-over of posted calls and its
  # mutexes (each file says why). One object, linked into every program.
  mkdir -p "$build"
  shim=()
  for c in "$supp"/tsan_*.c; do
    "$CC" -O1 -fPIC -Wall -c "$c" -o "$build/$(basename "$c" .c).o"
    shim+=("$build/$(basename "$c" .c).o")
  done
  ld -r -o "$build/tsan_shim.o" "${shim[@]}"
  # Named by its content: a changed shim changes the link flags, so the folder
  # is configured again and every program linked again.
  sum=$(sha1sum "$build/tsan_shim.o" | cut -c1-12)
  cp "$build/tsan_shim.o" "$build/tsan_shim-$sum.o"
  linkflags="$linkflags $build/tsan_shim-$sum.o"
  if [ -f "$build/CMakeCache.txt" ] && ! grep -q "tsan_shim-$sum.o" "$build/CMakeCache.txt"; then
    rm -f "$build/build.ninja"
  fi
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1 $flags" -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1 $flags" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$linkflags" \
    -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="${flags/-fsanitize=fuzzer-no-link/}" \
    -DVKP_BUILD_BENCH=OFF -DVKP_BUILD_FUZZ=$fuzz
fi
[ -n "${SANITIZE_CONFIGURE_ONLY:-}" ] && exit 0
cmake --build "$build" -j"$(nproc)"
built=$(date +%s)
echo "sanitize $mode: build took $((built - start)) s"

export QT_QPA_PLATFORM=offscreen
# Every report ends the process with a failure, so the test that caused it fails.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
# ignore_noninstrumented_modules: what a system library (Qt, glibc) does through
# the runtime's hooks, e.g. Qt freeing the event it allocated for a posted call or
# glibc's tzset replacing its cached zone name under its own lock, is not taken
# for our accesses; our code's own reads and writes are all still checked.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp"
cd "$build"
rc=0
ctest --output-on-failure -j"${SANITIZE_JOBS:-2}" --timeout "${SANITIZE_TIMEOUT:-900}" "$@" || rc=$?
echo "sanitize $mode: tests took $(( $(date +%s) - built )) s"
exit $rc
