#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz harnesses in fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them all at once for
# SECONDS each (default 60). Reports the executions of each and every finding;
# exits 1 when there is one. docs/fuzzing.md describes the harnesses.
#   tools/fuzz.sh [SECONDS] [FUZZER...]
# The inputs each run discovers stay in build-fuzz/corpus/NAME (seeded from
# fuzz/corpus/NAME); findings go to build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (( seconds < 1 )); then
    echo "usage: tools/fuzz.sh [SECONDS] [FUZZER...]" >&2
    exit 2
fi
build="$root/build-fuzz"
all=(image_loader trailer project picture picture_decoder tune font script_check script_frames zip)
fuzzers=("${@:-${all[@]}}")

mkdir -p "$build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRETRACE_WERROR=ON -DRETRACE_FUZZ=ON -DRETRACE_TESTS=OFF -DRETRACE_BENCHMARKS=OFF > "$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
# One core is left to the machine for every fuzzer that runs beside the build.
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-8}" -- $(printf '%s_fuzzer ' "${fuzzers[@]}")

mkdir -p "$build/findings" "$build/logs"
# RETRACE_FUZZ_SEED fixes libFuzzer's seed (the CI smoke run), so a run can be repeated.
seed=()
if [[ -n "${RETRACE_FUZZ_SEED:-}" ]]; then seed=(-seed="$RETRACE_FUZZ_SEED"); fi
pids=()
for name in "${fuzzers[@]}"; do
    mkdir -p "$build/corpus/$name"
    # -timeout: one input running longer than this is a hang, reported as a finding.
    "$build/fuzzers/${name}_fuzzer" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
        "${seed[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=3072 \
        -artifact_prefix="$build/findings/$name-" > "$build/logs/$name.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
done

total=0
printf '%-14s %14s %10s %s\n' fuzzer executions per-second findings
for name in "${fuzzers[@]}"; do
    log="$build/logs/$name.log"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
    found="$(find "$build/findings" -maxdepth 1 -name "$name-*" | wc -l)"
    total=$((total + ${runs:-0}))
    printf '%-14s %14s %10s %s\n' "$name" "${runs:-?}" "${rate:-?}" "$found"
    if [[ -z "$runs" || "$found" != 0 ]]; then
        status=1
        echo "  see $log" >&2
        grep -m 5 -E 'ERROR|property failed|SUMMARY' "$log" >&2 || true
    fi
done
printf '%-14s %14s\n' total "$total"
exit "$status"
