#!/bin/sh
# Writes a PNG of the downloader window, drawn on Qt's offscreen platform, so
# the window can be seen without a display. Builds what it needs first.
# Usage: tools/screenshot.sh [output.png] [status text]
# The build directory is build/ unless BUILD_DIR names another.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$repo/build"}
output=${1:-window.png}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    generator=
    command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
    # shellcheck disable=SC2086
    cmake -S "$repo" -B "$build_dir" $generator
fi
cmake --build "$build_dir" --target window_screenshot -j2

shift $(( $# > 0 ? 1 : 0 ))
QT_QPA_PLATFORM=offscreen "$build_dir/tests/window_screenshot" "$output" "$@"
echo "wrote $output"
