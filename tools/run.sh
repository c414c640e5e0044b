#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds and opens the window. Downloads land under the directory
# this is started from.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build "$here/build/release" --target varnelto-downloader
exec "$here/build/release/bin/varnelto-downloader"
