#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server headless on the simulated device.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" vkpprinter vkpclient
data=${VKP_DATA_DIR:-$root/build/run-data}
mkdir -p "$data"
exec "${BUILD_DIR:-$root/build}/src/app/vkpprinter" --headless --data-dir "$data" \
  --set PrinterProtocol=Simulate "$@"
