# Sourced by the end-to-end scripts: starts a headless vkpprinter in the work
# folder and waits until its command server listens.
#   start_server [vkpprinter arguments...]
# Needs $build and $work; sets $port and $server (the child's pid). The port is
# picked below the ephemeral range (other programs' outgoing connections take
# those); when another program holds it after all, the server cannot listen and
# is started again on another one. A lock and a stored configuration of its own
# (XDG folders inside $work): a server already running for this user neither
# refuses this one nor shares its settings. Answers 1 when no start succeeded.
start_server() {
  mkdir -p "$work/cfg"
  local attempt
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 12000))
    XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/cfg" "$build/src/app/vkpprinter" --headless \
      --data-dir "$work/data" --set "ServerPort=$port" --set AutoStartServer=1 "$@" \
      >"$work/server.log" 2>&1 &
    server=$!
    for _ in $(seq 50); do
      grep -q "listening on port\|could not listen" "$work/server.log" && break
      sleep 0.2
    done
    grep -q "listening on port" "$work/server.log" && return 0
    grep -q "could not listen" "$work/server.log" || return 1
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  done
  return 1
}
