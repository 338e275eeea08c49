#!/usr/bin/env bash
# End to end: a receipt sent by vkpclient to a headless vkpprinter, which prints
# it through the Posnet driver on the emulator's pseudo-terminal; the emulator's
# journal must show it. Needs the targets vkpprinter, vkpclient, posnet-emulator.
#   BUILD_DIR=build-posnet bash tools/posnet-emulator/e2e-vkpprinter.sh
# KEEP=1 keeps the work folder (logs, journal, queue database) for inspection.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "${EMU_PID:-}" ] && kill "$EMU_PID" 2>/dev/null
  true
}
trap cleanup EXIT
# shellcheck source=../e2e-server.sh
. "$root/tools/e2e-server.sh"

coproc EMU { exec "$build/tools/posnet-emulator/posnet-emulator" --pty --journal "$work/journal.txt"; }
read -r kind pty <&"${EMU[0]}"
[ "$kind" = PTY ] || { echo "emulator did not start" >&2; exit 1; }

start_server --config-suffix "e2e$$" \
  --set PrinterProtocol=Posnet --set PrinterInterface=0 --set "PrinterPort=$pty" \
  --set ServerPass=secret --set PrinterDelay=50 ||
  { echo "E2E FAILED: server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
# The service connects the device on its own (second service tick); wait for it.
for _ in $(seq 50); do grep -q "Nawiązano połączenie" "$work/server.log" && break; sleep 0.2; done

"$build/tools/vkpclient/vkpclient" --port "$port" --password secret \
  "#RECEIPT#" "#ITEM#Chleb#4.50#1#A" "#ITEM#Mleko#3.20#2#B" "#COMMIT#10.90#20" | tee "$work/client.txt"

for _ in $(seq 150); do grep -q "PARAGON FISKALNY" "$work/journal.txt" 2>/dev/null && break; sleep 0.2; done
if grep -q "Mleko" "$work/journal.txt" 2>/dev/null; then
  cat "$work/journal.txt"
  echo "E2E OK"
  [ -n "${KEEP:-}" ] || rm -rf "$work"
else
  echo "E2E FAILED: no receipt in the journal; server log:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
