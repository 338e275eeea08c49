#!/usr/bin/env bash
# End to end through a maker's library: a receipt sent by vkpclient to a headless
# vkpprinter, printed by the Elzab or Farex driver on the emulator library the
# settings name; the emulator's journal must show it. With "missing", the library
# setting names a file that does not exist: the server must still start and serve,
# and a connection attempt must fail naming the library.
#   BUILD_DIR=build bash tools/makerlib-emulator/e2e-vkpprinter.sh elzab|farex [missing]
# Needs the targets vkpprinter, vkpclient and the maker's emulator library.
# KEEP=1 keeps the work folder (logs, journal, queue database) for inspection.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
maker=${1:?elzab or farex}
mode=${2:-print}
case $maker in
  elzab) protocol=Elzab; setting=ElzabLibrary; config_var=ELZAB_EMULATOR_CONFIG
         library=$build/tools/elzab-emulator/libelzab-emulator.so ;;
  farex) protocol=Farex; setting=FarexLibrary; config_var=FAREX_EMULATOR_CONFIG
         library=$build/tools/farex-emulator/libfarex-emulator.so ;;
  *) echo "unknown maker $maker" >&2; exit 2 ;;
esac
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
  true
}
trap cleanup EXIT
# shellcheck source=../e2e-server.sh
. "$root/tools/e2e-server.sh"

[ "$mode" = missing ] && library=$work/no-such-library.so
printf 'journal = %s\n' "$work/journal.txt" >"$work/emulator.conf"
export "$config_var=$work/emulator.conf"

start_server --config-suffix "e2e$maker$$" \
  --set "PrinterProtocol=$protocol" --set PrinterInterface=0 --set PrinterPort=COM1 --set "$setting=$library" \
  --set ServerPass=secret ||
  { echo "E2E FAILED: server did not start" >&2; cat "$work/server.log" >&2; exit 1; }

if [ "$mode" = missing ]; then
  answer=$("$build/tools/vkpclient/vkpclient" --port "$port" --password secret "#CONNECT#" || true)
  echo "$answer"
  if echo "$answer" | grep -q "+ERR#.*no-such-library.so" && kill -0 "$server"; then
    echo "E2E OK"
    exit 0
  fi
  echo "E2E FAILED: expected a connection error naming the library; server log:" >&2
  cat "$work/server.log" >&2
  exit 1
fi

# The service connects the device on its own (second service tick); wait for it.
for _ in $(seq 50); do grep -q "Nawiązano połączenie" "$work/server.log" && break; sleep 0.2; done

"$build/tools/vkpclient/vkpclient" --port "$port" --password secret \
  "#RECEIPT#" "#ITEM#Chleb#4.50#1#A" "#ITEM#Mleko#3.20#2#B" "#COMMIT#10.90#20" | tee "$work/client.txt"

for _ in $(seq 150); do grep -q "PARAGON FISKALNY" "$work/journal.txt" 2>/dev/null && break; sleep 0.2; done
if grep -q "Mleko" "$work/journal.txt" 2>/dev/null && grep -q "SUMA PLN 10.90" "$work/journal.txt"; then
  cat "$work/journal.txt"
  echo "E2E OK"
else
  echo "E2E FAILED: no receipt in the journal; server log:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
