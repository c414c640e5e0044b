#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up and builds the command-line program, then runs it with the given
# arguments from the directory this is started from:
#   tools/cli.sh https://www.varnelto.com/course/123
#   tools/cli.sh -i courses.txt -d ~/Music/courses
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh" >&2
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build "$here/build/release" --target varnelto-dl >&2
exec "$here/build/release/cli/varnelto-dl" "$@"
