#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The download benchmark over an emulated link: nginx in a network namespace of
# its own, the tools in another, the two joined through two vde switches and a
# wirefilter that delays every frame and limits the rate (netem is not needed).
# Needs root; not part of the test command.
#   bench/link.sh                 both profiles, 3 runs of each tool per table
#   bench/link.sh --reps 1        one run each
#   bench/link.sh --profiles 20ms-100mbit
#   bench/link.sh --compress-scripts   nginx gzips the scripts, as most sites do
#   bench/link.sh --report-dir docs   tables and picture for the README
# Other arguments go to bench/link_bench.py run (--help lists them). Set
# BENCH_BUILD_DIR to build elsewhere than build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$here/build-bench}

if [[ $(id -u) -ne 0 ]]; then
  echo "bench/link.sh: skipped: it makes network namespaces and tap devices, which needs root" >&2
  exit 0
fi

profiles="20ms-100mbit,80ms-30mbit"
report_dir=$build/link-report
args=()
while (($#)); do
  case "$1" in
    --profiles) profiles=$2; shift ;;
    --report-dir) report_dir=$2; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done

"$here/tools/install-deps.sh" --link-bench

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_WINDOW=OFF -DBUILD_TESTS=OFF \
  -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target varnelto-dl bench_request_addresses bench_measured_run

python=python3
if [[ -x /usr/bin/python3 ]]; then python=/usr/bin/python3; fi

# Names of our own, so that a run never meets another's devices; the server
# side is 10.77.0.1, the client side 10.77.0.2.
server_ns=vlbench-srv
client_ns=vlbench-cli
link_dir=$(mktemp -d /tmp/link-bench.XXXXXX)
results=$link_dir/results
mkdir -p "$results"

stop_pid_file() {
  local file=$1
  [[ -s $file ]] || return 0
  local pid
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

take_link_down() {
  stop_pid_file "$link_dir/wirefilter.pid"
  stop_pid_file "$link_dir/switch-server.pid"
  stop_pid_file "$link_dir/switch-client.pid"
  ip netns del "$server_ns" 2>/dev/null || true
  ip netns del "$client_ns" 2>/dev/null || true
}

# Whatever ends the run (the end, a failure, Ctrl+C), nothing is left behind.
clean_up() {
  take_link_down
  rm -rf "$link_dir"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# $1: round trip in ms, $2: rate in Mbit/s. The wirefilter delays each way by
# half the round trip.
bring_link_up() {
  local rtt_ms=$1 mbit=$2
  take_link_down
  vde_switch -s "$link_dir/switch-server" -t vlb-srv -d -p "$link_dir/switch-server.pid"
  vde_switch -s "$link_dir/switch-client" -t vlb-cli -d -p "$link_dir/switch-client.pid"
  wirefilter -v "$link_dir/switch-server:$link_dir/switch-client" -d $((rtt_ms / 2)) -b $((mbit * 125000)) \
    --daemon --pidfile "$link_dir/wirefilter.pid"
  ip netns add "$server_ns"
  ip netns add "$client_ns"
  ip link set vlb-srv netns "$server_ns"
  ip link set vlb-cli netns "$client_ns"
  ip -n "$server_ns" addr add 10.77.0.1/24 dev vlb-srv
  ip -n "$client_ns" addr add 10.77.0.2/24 dev vlb-cli
  for ns in "$server_ns" "$client_ns"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$server_ns" link set vlb-srv up
  ip -n "$client_ns" link set vlb-cli up
}

IFS=, read -r -a chosen <<<"$profiles"
for profile in "${chosen[@]}"; do
  if [[ ! $profile =~ ^([0-9]+)ms-([0-9]+)mbit$ ]]; then
    echo "bench/link.sh: a profile is ROUNDTRIPms-RATEmbit, such as 20ms-100mbit: $profile" >&2
    exit 64
  fi
  rtt=${BASH_REMATCH[1]}
  rate=${BASH_REMATCH[2]}
  echo "== link: $rtt ms round trip, $rate Mbit/s"
  bring_link_up "$rtt" "$rate"
  "$python" -B "$here/bench/link_bench.py" run --build-dir "$build" --server-ns "$server_ns" \
    --client-ns "$client_ns" --profile "$profile" --rtt-ms "$rtt" --rate-mbit "$rate" \
    --results "$results/$profile.json" "${args[@]}"
  take_link_down
done
"$python" -B "$here/bench/link_bench.py" report --report-dir "$report_dir" "$results"/*.json
