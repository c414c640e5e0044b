#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package with Debian's hardening flags into build/package,
# then checks it as a distribution would: lintian, the metainfo and the menu
# entry validated, and the programs run from the package's files unpacked
# into a scratch root (the window offscreen, for 3 s). Prints the package's
# path last; any check that fails ends it with a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh" --package
build="$here/build/package"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_CXX_FLAGS=$cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" >/dev/null
# An old package of another version must not be the one checked.
rm -f "$build"/*.deb
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target package
debs=("$build"/*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)

echo "== lintian $(basename "$deb")"
# Pedantic and informational tags are shown; only errors and warnings fail.
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/installed"
appstreamcli validate --no-net "$root"/installed/usr/share/metainfo/com.quissom.VarneltoDownloader.metainfo.xml
# The tree as installed: the metainfo's launchable must be a menu entry there.
appstreamcli validate-tree --no-net "$root/installed"
desktop-file-validate "$root"/installed/usr/share/applications/com.quissom.VarneltoDownloader.desktop

expect_version() {
  local program=$1 said
  said=$("$root/installed/usr/bin/$program" --version)
  if [[ $said != "$program $version" ]]; then
    echo "$program --version said \"$said\", the package is $version" >&2
    exit 1
  fi
}
expect_version varnelto-dl
expect_version varnelto-downloader
# The tag writer, where both programs look for it from /usr/bin.
tag_writer=$root/installed/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/varnelto-downloader/varnelto-tags.so
if [[ ! -f $tag_writer ]]; then
  echo "the package holds no tag writer at ${tag_writer#"$root/installed"}" >&2
  exit 1
fi

# The window in a home of its own, with no session bus to hand over to another
# copy: it must still be running after 3 s, and then end as a stop signal ends
# it (128 + SIGTERM), not by a crash or at once.
mkdir -m 700 "$root/home" "$root/runtime"
status=0
env -u DBUS_SESSION_BUS_ADDRESS HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" \
  XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share" QT_QPA_PLATFORM=offscreen \
  timeout --preserve-status -s TERM 3 "$root/installed/usr/bin/varnelto-downloader" || status=$?
if ((status != 143)); then
  echo "the installed window ended with status $status instead of running until stopped" >&2
  exit 1
fi
echo "$deb"
