#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from
# the seed corpora in fuzz/corpus. A finding stops the run with an error; its
# input is left in build/fuzz/findings for a regression seed and printed in
# hex, so that a finding on a machine that is gone afterwards (CI) can still
# be replayed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$here/tools/install-deps.sh" --fuzz

build="$here/build/fuzz"
CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_WINDOW=OFF -DBUILD_TESTS=OFF -DBUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build "$build" -j "$(nproc)"

mkdir -p "$build/findings"
for target in course_page track_script download_address disk_names; do
  work=$(mktemp -d)
  cp -r "$here/fuzz/corpus/$target/." "$work/"
  echo "== fuzz_$target for ${seconds}s"
  status=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$work" >"$build/fuzz_$target.log" 2>&1 \
    || status=$?
  rm -rf "$work"
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/fuzz_$target.log" || true
  if [[ $status -ne 0 ]]; then
    tail -n 60 "$build/fuzz_$target.log" >&2
    grep -m1 '^INFO: Seed:' "$build/fuzz_$target.log" >&2 || true
    for finding in "$build/findings/$target-"*; do
      [[ -f $finding ]] || continue
      echo "input $(basename "$finding"), $(stat -c %s "$finding") bytes, in hex:" >&2
      od -An -v -tx1 "$finding" | tr -d ' \n' | fold -w 128 >&2
      echo >&2
    done
    echo "fuzz_$target found a fault; input in $build/findings" >&2
    exit 1
  fi
done
