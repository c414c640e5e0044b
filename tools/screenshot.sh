#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes PNGs of the downloader window, drawn on Qt's offscreen platform, so
# the window can be seen without a display: idle.png, downloading.png (four
# courses in the list: one ended with failures, one stopped, one downloading
# with its speed, one waiting its turn), failures.png (the failed course's
# tooltip) and settings.png (the 设置… dialog) in the folder given (default
# docs/). Builds what it needs first.
# The build directory is build/screenshot unless BUILD_DIR names another.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$repo/build/screenshot"}
output=${1:-"$repo/docs"}

"$repo/tools/install-deps.sh" --test
cmake -S "$repo" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target window_screenshot

mkdir -p "$output"
# The program works in a temporary folder of its own: it needs the full name.
output=$(cd "$output" && pwd)
QT_QPA_PLATFORM=offscreen "$build_dir/tools/window_screenshot" "$output" 2>/dev/null
echo "wrote $output/idle.png $output/downloading.png $output/failures.png $output/settings.png"
