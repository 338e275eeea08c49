#!/usr/bin/env bash
# End to end: vkpclient asks a headless vkpprinter, connected to the emulated cash
# register through the "Kasa fiskalna: Posnet" driver on a pseudo-terminal, for the
# register's date and time and for a daily report; the answers must carry the
# register's clock and the emulator's journal the report. Needs the targets
# vkpprinter, vkpclient, kasaposnet-emulator.
#   BUILD_DIR=build-kasa bash tools/kasaposnet-emulator/e2e-vkpprinter.sh
# KEEP=1 keeps the work folder (logs, journal, dump) for inspection.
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

# A clock in March: its answers hold 0x03 bytes.
coproc EMU { exec "$build/tools/kasaposnet-emulator/kasaposnet-emulator" --pty --clock "2024-03-03 03:03:03" \
  --journal "$work/journal.txt" --dump "$work/dump.txt"; }
read -r kind pty <&"${EMU[0]}"
[ "$kind" = PTY ] || { echo "emulator did not start" >&2; exit 1; }

start_server --config-suffix "e2e$$" \
  --set "PrinterProtocol=Kasa fiskalna: Posnet" --set PrinterInterface=0 --set "PrinterPort=$pty" \
  --set ServerPass=secret --set PrinterDelay=50 ||
  { echo "E2E FAILED: server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
# The service connects the device on its own (second service tick); wait for it.
for _ in $(seq 50); do grep -q "Nawiązano połączenie" "$work/server.log" && break; sleep 0.2; done

status=0
"$build/tools/vkpclient/vkpclient" --port "$port" --password secret "#GETDATETIME#" "#REPORTDAY#" \
  | tee "$work/client.txt" || status=$?

fail() {
  echo "E2E FAILED: $1; client said:" >&2
  cat "$work/client.txt" >&2
  echo "server log:" >&2
  cat "$work/server.log" >&2
  exit 1
}
[ "$status" = 0 ] || fail "vkpclient exit status $status"
grep -q "^+OK#2024-03-03 03:0" "$work/client.txt" || fail "no register date and time"
grep -q '^+OK$' "$work/client.txt" || fail "no +OK for the daily report"
grep -q "RAPORT DOBOWY NR 1" "$work/journal.txt" 2>/dev/null || fail "no daily report in the journal"
grep -q "^REPORTS daily 1 " "$work/dump.txt" || fail "the dump does not count the report"
# What the register lacks is answered with the 900 text.
"$build/tools/vkpclient/vkpclient" --port "$port" --password secret "#DRAWER#" >"$work/client2.txt" || true
grep -q "^+ERR#900#Kod nieobsługiwany przez ten model drukarki." "$work/client2.txt" \
  || { cat "$work/client2.txt" >"$work/client.txt"; fail "no 900 answer for the drawer"; }
cat "$work/journal.txt"
echo "E2E OK"
[ -n "${KEEP:-}" ] || rm -rf "$work"
