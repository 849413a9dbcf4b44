#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Retrace with warnings as errors and runs every test, then runs the
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# Release build with GCC and with clang, and runs every fuzz harness briefly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
jobs="$(nproc)"
# Each step's output goes to its log in build-logs/; a step that fails shows its
# whole log and stops the run. On success: one line a step, and a summary.
logs="$root/build-logs"
mkdir -p "$logs"
tests=0
step() {
  local name=$1; shift
  local log="$logs/$name.log"
  if "$@" >"$log" 2>&1; then
    local counted
    counted=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
    if [ -n "$counted" ]; then tests=$((tests + counted)); echo "$name: $counted passed"; else echo "$name: done"; fi
  else
    cat "$log"
    echo "tools/test.sh: FAILED at $name (the whole output is above and in $log)"
    exit 1
  fi
}
in_dir() { local dir=$1; shift; (cd "$dir" && "$@"); }

# The page test drives Chromium with puppeteer-core (tests/web/package-lock.json).
# npm comes with some builds of Node.js; Debian's own Node.js has it apart.
if ! command -v npm >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  step npm-install env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
step npm-ci in_dir "$root/tests/web" npm ci --no-audit --no-fund --loglevel=error

step configure cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRACE_WERROR=ON
step build cmake --build "$root/build" -j "$jobs"
step tests in_dir "$root/build" ctest --output-on-failure -j "$jobs"

# The real-time tests (DOSBox under Xvfb) run in the first build only.
step configure-asan cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRETRACE_WERROR=ON \
      -DRETRACE_SANITIZE=ON -DRETRACE_BENCHMARKS=OFF -DRETRACE_REALTIME_TESTS=OFF
step build-asan cmake --build "$root/build-asan" -j "$jobs"
step tests-asan in_dir "$root/build-asan" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs"

# The Release build as packagers and users make it (GCC at -O3), every target
# compiled, the real-time tests too; those ran in the first build, so they are
# left out here by their label. The same with clang: both warning-free.
step configure-release cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DRETRACE_WERROR=ON
step build-release cmake --build "$root/build-release" -j "$jobs"
step tests-release in_dir "$root/build-release" ctest --output-on-failure -j "$jobs" -LE realtime
step configure-clang env CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$root/build-clang" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DRETRACE_WERROR=ON -DRETRACE_REALTIME_TESTS=OFF
step build-clang cmake --build "$root/build-clang" -j "$jobs"
step tests-clang in_dir "$root/build-clang" ctest --output-on-failure -j "$jobs"

# Every fuzz harness for a short while, all at once (docs/fuzzing.md has the
# longer run); its table goes to the log.
step fuzz env FUZZ_BUILD_JOBS="$jobs" RETRACE_FUZZ_SEED="${RETRACE_FUZZ_SEED:-1}" "$root/tools/fuzz.sh" \
     "${RETRACE_FUZZ_SECONDS:-30}"
executions=$(sed -n 's/^total *//p' "$logs/fuzz.log" | tail -1)
echo "tools/test.sh: all passed in 4 builds; fuzzing ${executions:-0} executions, no findings"
echo "tests: $tests passed, 0 failed"
