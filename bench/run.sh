#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark and runs it: the reader and request micro-benchmarks, then the
# command-line program varnelto-dl against aria2c, curl and wget on loopback
# nginx.
#   bench/run.sh            full run (three sets, HTTP and HTTPS, 0 and 20 ms, 3 runs each)
#   bench/run.sh --quick    small sets, one run each
#   bench/run.sh --no-micro leave out the micro-benchmarks
#   bench/run.sh --report-dir docs   picture and tables for the README (default: in the build folder)
# Other arguments go to bench/run_bench.py (--help lists them). Set
# BENCH_BUILD_DIR to build elsewhere than build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$here/build-bench}

"$here/tools/install-deps.sh" --bench

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_WINDOW=OFF -DBUILD_TESTS=OFF \
  -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target varnelto-dl bench_request_addresses bench_measured_run reading_bench request_bench placement_bench

micro=yes
args=()
for arg in "$@"; do
  case "$arg" in
    --no-micro) micro=no ;;
    -h|--help) micro=no; args+=("$arg") ;;
    *) args+=("$arg") ;;
  esac
done
if [[ $micro == yes ]]; then
  echo "== reading micro-benchmarks"
  "$build/bench/reading_bench"
  echo
  echo "== one GET's client side on a kept-alive connection"
  "$build/bench/request_bench"
  echo
  echo "== placing a first body of 64 KiB into a new track file"
  "$build/bench/placement_bench"
  echo
fi
echo "== downloads against other tools"
# Debian's own interpreter, which sees Debian's matplotlib, even where another
# python3 comes first on the PATH.
python=python3
if [[ -x /usr/bin/python3 ]]; then python=/usr/bin/python3; fi
exec "$python" -B "$here/bench/run_bench.py" --build-dir "$build" "${args[@]}"
