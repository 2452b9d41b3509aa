#!/usr/bin/env bash
# Installs what is missing, builds, starts the local service (when it is
# built) and runs the app against it. Run from anywhere, as root on a fresh
# Debian 12. Arguments go to the app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
app="$build/ui/shell/velto"
server="$build/server/velto-server"

"$root/scripts/install_deps.sh"
"$root/scripts/build.sh" "$build"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "  Velto is a desktop app: start it from a graphical session, or try it" >&2
  echo "  headless with: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM  # until the app runs

if [ -x "$server" ]; then
  data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/velto-server"
  # The demo signs in with Google through the service's local stand-in.
  server_args=(--google-standin)
  if [ ! -d "$data_dir" ]; then
    server_args+=(--demo)  # first run: seed the demo account, spaces and rooms
  fi
  server_log="$build/velto-server.log"
  echo "Starting the local service (log: $server_log)"
  "$server" "${server_args[@]}" >"$server_log" 2>&1 &
  server_pid=$!
  ready=""
  for _ in $(seq 1 200); do
    if grep -q "velto-server ready" "$server_log" 2>/dev/null; then ready=1; break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -n "$ready" ]; then
    # On the first run this shows the demo credentials.
    sed '/velto-server ready/q' "$server_log"
  else
    echo "run.sh: the local service did not start; its output:" >&2
    tail -n 20 "$server_log" >&2 || true
    echo "run.sh: starting the app anyway (a service already running on 127.0.0.1 is used)." >&2
    stop_server
    server_pid=""
  fi
else
  echo "run.sh: $server is not built; the app starts without a local service."
fi

# From the repository root, so that resources/ (style sheet, icons) is found.
# The app runs in the background so that a TERM or INT sent to this script
# reaches it; it then quits its main loop and shuts down in order.
cd "$root"
"$app" "$@" &
app_pid=$!
trap 'kill -TERM "$app_pid" 2>/dev/null || true' INT TERM
status=0
while kill -0 "$app_pid" 2>/dev/null; do
  status=0
  wait "$app_pid" || status=$?
done
exit "$status"
