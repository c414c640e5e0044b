#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds and runs every test: a plain build, the Debian package built
# and checked, all tests under AddressSanitizer with UndefinedBehaviorSanitizer,
# and the engine tests under ThreadSanitizer (Debian's Qt is not built for it,
# so the window stays out), then every fuzz target for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh" --test

jobs=$(nproc)
build_and_test() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S "$here" -B "$here/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$here/build/$dir" -j "$jobs"
  (cd "$here/build/$dir" && ctest --output-on-failure --timeout 600)
}

# Nothing may run under Qt's real platforms here: the tests need no display.
export QT_QPA_PLATFORM=offscreen

build_and_test plain -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== package"
JOBS=$jobs "$here/tools/package.sh"

# Without the vptr check: it tests whether a vtable is readable by writing it
# into a pipe, so in the run that takes every file descriptor it reports sound
# objects as having none, and GCC's runtime ignores suppressions for it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
build_and_test asan -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer"

TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
build_and_test tsan -DCMAKE_BUILD_TYPE=Debug -DBUILD_WINDOW=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"

"$here/tools/fuzz.sh" "${FUZZ_SECONDS:-60}"
