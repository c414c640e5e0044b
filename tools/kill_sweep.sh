#!/bin/sh
# SPDX-License-Identifier: MIT
# Kills a download job at many points of its run (SIGKILL, also inside the
# placing of bodies), downloads the course again each time and checks that
# every track file holds whole bodies only. Not part of the tests: it takes
# up to a few minutes.
#   tools/kill_sweep.sh [points] [slow ms]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --test
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/plain --target kill_sweep
exec build/plain/tests/kill_sweep "$@"
