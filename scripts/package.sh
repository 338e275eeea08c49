#!/usr/bin/env bash
# Builds the Debian package of the server in ${BUILD_DIR:-build}:
# vkpprinter, vkpclient, vkpscript, the emulators, the systemd unit and the
# documentation. The .deb lands in ${PACKAGE_DIR:-<build folder>/packages};
# its path is the last line printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${PACKAGE_DIR:-$build/packages}
BUILD_DIR=$build bash "$root/scripts/build.sh" package-targets
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >&2)
ls -t "$out"/vkpprinter_*.deb | head -n1
