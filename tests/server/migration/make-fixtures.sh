#!/usr/bin/env bash
# Makes the fixtures of the migration test with a server of the release before
# printers had ids: its stored configuration and its queue database.
#
#   make-fixtures.sh OLD_VKPPRINTER TOOLS_BUILD_DIR OUT_DIR
#
# OLD_VKPPRINTER: vkpprinter built from that release; TOOLS_BUILD_DIR: a build
# of this tree (posnet-emulator, vkpclient and exchange-emulator, which speak the same protocols).
set -euo pipefail
old=$1
tools=$2
out=$3
emu=$tools/tools/posnet-emulator/posnet-emulator
client=$tools/tools/vkpclient/vkpclient
exchange=$tools/tools/exchange-emulator/exchange-emulator

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; sleep 0.5; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/cfg XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen
pass=Kx9-migracja

# 1. The stored configuration: non-default values of every kind.
"$old" --store PrinterProtocol=Posnet PrinterInterface=1 PrinterIP=127.0.0.1 PrinterIPPort=6001 \
  PrinterCycle=3 PrinterDelay=40 ServerPort=7399 ServerPass=$pass CommandPause=0 AutoDisconnect=0 \
  DocumentTimeout=120 LookFolder=0 Folder=/srv/vkp/jobs FTPHost=ftp.example.org FTPPort=2121 \
  FTPUser=sklep FTPPass=Ft-sekret FTPFolder=/out FTPPassive=1 HTTPURL=example.org/exchange.php \
  AutoBreakError=0 MaxConnections=16 IdleTimeout=600 ServerAddress=127.0.0.1 \
  UpdateURL=https://updates.example.org/api >/dev/null
cp "$work/cfg/Kelware/VKP Printer.conf" "$work/stored.conf"

# 2. The queue: the old server on the stored configuration (device and port
# for this run only) printing on the Posnet emulator.
mkfifo "$work/ctl"
exec 3<>"$work/ctl"
"$emu" --tcp 0 --journal "$work/journal.txt" <&3 >"$work/emu.out" 2>&1 &
for _ in $(seq 50); do grep -q '^TCP ' "$work/emu.out" && break; sleep 0.1; done
devport=$(sed -n 's/^TCP 127.0.0.1:\([0-9]*\).*/\1/p' "$work/emu.out" | head -1)
control() { echo "$1" >&3; sleep 0.2; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

start_server() {
  "$old" --headless --data-dir "$work/data" --set PrinterIPPort=$devport --set ServerPort=$port \
    --set PrinterCycle=1 >>"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do "$client" -p $port -P $pass '#HELLO' >/dev/null 2>&1 && return; sleep 0.2; done
  echo "server did not start" >&2; cat "$work/server.log" >&2; exit 1
}
send() { "$client" -p $port -P $pass "$@" || true; }
# Waits until the queue holds no document in states 0 and 1.
settle() {
  for _ in $(seq 100); do
    n=$(sqlite3 "$work/data/"*.db 'SELECT COUNT(*) FROM vkp_receipts WHERE pstatus IN (0,1)' 2>/dev/null || echo 1)
    [ "$n" = 0 ] && return; sleep 0.2
  done
}

start_server
# Printed: two receipts (one with lines after it), a daily report.
send '#RECEIPT' '#ITEM#Chleb żytni#4.50#1#A' '#ITEM#Mleko 2%#3.20#2#B' '#COMMIT#10.90#20'
settle
send '#RECEIPT' '#ITEM#Kawa ziarnista#32.99#1#A' '#COMMIT#32.99#0#32.99#0' '#LINE#0#Karta: ****1234' \
  '#LINE#0#Dziękujemy' '#ENDLINES'
settle
send '#REPORTDAY'
settle
# Failed with the device's reason: the item is refused.
control 'error trline 1950'
send '#RECEIPT' '#ITEM#Drogi towar#999.00#1#A' '#COMMIT#999.00#1000'
settle
control clear
# In hand (state 4): the receipt's end printed, its answer lost and the device
# silent while the server is stopped.
control 'hang trend 30'
send '#RECEIPT' '#ITEM#Jabłka#2.40#1.5#C' '#COMMIT#3.60#5'
sleep 3
kill -TERM $server; wait $server || true
control clear
# Waiting (state 1): an XML job document fetched from the exchange while no
# device answers (nobody was told it failed, so it waits for the device).
control 'mute 600'
mkdir -p "$work/docs"
cat >"$work/docs/a.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<root><receipts>
<receipt id="SKLEP-17" total="16.43"><item name="Woda mineralna" price="1.99" quantity="6" vatrate="B"/><item name="Sok jabłkowy" price="4.49" quantity="1" vatrate="B"/></receipt>
</receipts></root>
XML
"$exchange" --documents "$work/docs" --port-file "$work/xport" >/dev/null 2>&1 &
for _ in $(seq 50); do [ -s "$work/xport" ] && break; sleep 0.1; done
xport=$(cat "$work/xport")
"$old" --headless --data-dir "$work/data" --set PrinterIPPort=$devport --set ServerPort=$port \
  --set HTTP=1 --set HTTPURL=127.0.0.1:$xport/exchange.php --set PrinterCycle=1 >>"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 150); do
  n=$(sqlite3 "$work/data/"*.db 'SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=1' 2>/dev/null || echo 0)
  [ "$n" = 1 ] && break; sleep 0.2
done
sleep 1
kill -TERM $server; wait $server || true

mkdir -p "$out"
cp "$work/stored.conf" "$out/vkpprinter.conf"
cmp "$work/stored.conf" "$work/cfg/Kelware/VKP Printer.conf" || echo "note: the server changed its configuration" >&2
db=$(ls "$work/data/"*.db)
sqlite3 "$db" 'VACUUM'
cp "$db" "$out/$(basename "$db")"
echo "--- queue" >&2
sqlite3 "$db" 'SELECT id, ptype, pstatus, ptotal, pinfo FROM vkp_receipts' >&2
echo "--- journal" >&2
cat "$work/journal.txt" >&2
