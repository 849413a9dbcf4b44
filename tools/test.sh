#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Retrace with warnings as errors and runs every test, then runs the
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# Release build with GCC and with clang, and runs every fuzz harness briefly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
jobs="$(nproc)"
# The page test drives Chromium with puppeteer-core (tests/web/package-lock.json).
# npm comes with some builds of Node.js; Debian's own Node.js has it apart.
if ! command -v npm >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
(cd "$root/tests/web" && npm ci --no-audit --no-fund --loglevel=error)

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRACE_WERROR=ON
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

# The real-time tests (DOSBox under Xvfb) run in the first build only.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRETRACE_WERROR=ON \
      -DRETRACE_SANITIZE=ON -DRETRACE_BENCHMARKS=OFF -DRETRACE_REALTIME_TESTS=OFF
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")

# The Release build as packagers and users make it (GCC at -O3), every target
# compiled, the real-time tests too; those ran in the first build, so they are
# left out here by their label. The same with clang: both warning-free.
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRETRACE_WERROR=ON
cmake --build "$root/build-release" -j "$jobs"
(cd "$root/build-release" && ctest --output-on-failure -j "$jobs" -LE realtime)
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$root/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DRETRACE_WERROR=ON -DRETRACE_REALTIME_TESTS=OFF
cmake --build "$root/build-clang" -j "$jobs"
(cd "$root/build-clang" && ctest --output-on-failure -j "$jobs")

# Every fuzz harness for a short while, all at once (docs/fuzzing.md has the
# longer run).
FUZZ_BUILD_JOBS="$jobs" RETRACE_FUZZ_SEED="${RETRACE_FUZZ_SEED:-1}" "$root/tools/fuzz.sh" "${RETRACE_FUZZ_SECONDS:-30}"
