#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
PKGS=(
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev libgl-dev
  libsqlite3-dev libssl-dev zlib1g-dev libzip-dev libpcre2-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  libcpp-httplib-dev
  fp-compiler python3 socat openssl curl dpkg-dev
  vsftpd openssh-server openssh-client
  clang libclang-rt-dev
  libpq-dev libmariadb-dev postgresql mariadb-server firebird-dev firebird3.0-server-core firebird3.0-utils
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
