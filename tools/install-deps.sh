#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, from Debian's packages, what building and running the program
# needs; with --test, also what the tests, the fuzzers and the package's
# checks need, with --fuzz what the fuzzers need, with --package what building
# and checking the Debian package needs, with --bench what the benchmark needs,
# with --link-bench what the benchmark over an emulated link needs too.
# Installs only what is missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libcurl4-openssl-dev libssl-dev libxml2-dev libre2-dev
  zlib1g-dev libidn2-dev libcli11-dev libtag1-dev help2man fontconfig qt6-translations-l10n)
package_tools=(dpkg-dev file lintian appstream desktop-file-utils)
# nginx-light is the smallest flavour with TLS; the echo module supplies the
# non-blocking delay before each answer. The reader benchmarks build their
# inputs with the test fixture, which brings in the loopback server's library.
# matplotlib draws the picture of the figures.
bench_tools=(libbenchmark-dev libcpp-httplib-dev libnginx-mod-http-echo aria2 wget curl openssl python3
  python3-matplotlib)
# Two network namespaces joined by vde switches, checked with ping.
link_tools=(vde2 iputils-ping iproute2)
case "${1:-}" in
  --test) packages+=(qt6-base-private-dev libgtest-dev libcpp-httplib-dev clang libclang-rt-14-dev exfat-fuse exfatprogs ntfs-3g dbus
    python3-mutagen "${package_tools[@]}") ;;
  --fuzz) packages+=(clang libclang-rt-14-dev) ;;
  --package) packages+=("${package_tools[@]}") ;;
  --bench) packages+=("${bench_tools[@]}") ;;
  --link-bench) packages+=("${bench_tools[@]}" "${link_tools[@]}") ;;
esac
if [[ ${1:-} == --bench || ${1:-} == --link-bench ]] && ! command -v nginx >/dev/null; then
  packages+=(nginx-light)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# The window's texts are Chinese: without a CJK font they render as boxes.
if ! command -v fc-list >/dev/null || [[ -z "$(fc-list :lang=zh 2>/dev/null)" ]]; then
  missing+=(fonts-wqy-microhei)
fi

if ((${#missing[@]})); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
