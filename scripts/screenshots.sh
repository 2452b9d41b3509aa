#!/usr/bin/env bash
# Regenerates the README's screenshots in docs/screenshots/ (PNG, English):
#   login.png     the sign-in page;
#   server-field.png
#                 its server field with the local service typed in and named;
#   hub.png       the hub with Velto Lounge open (rooms, chat, members) and
#                 the demo user in the General voice room with maria, whose
#                 speaking dot is lit;
#   chat.png      the same hub after a long message with line breaks and links;
#   call-bar.png  the call bar along the bottom of the hub during that call,
#                 with the microphone muted;
#   settings.png, settings-language.png
#                 the settings tab during that call, its top and its end.
# Everything runs on a throwaway local service seeded with the demo data,
# on a private X display (1280x800), session bus and PulseAudio daemons; the
# real app is driven from outside by tests/e2e_hub/app_driver.py, and maria
# is the headless voice client of the tests with a tone in her microphone.
# Usage: bash scripts/screenshots.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
out="$root/docs/screenshots"

# On a private display and session bus (the app id is unique per bus).
if [ "${VELTO_SCREENSHOTS_INSIDE:-}" != 1 ]; then
  "$root/scripts/install_deps.sh"
  "$root/scripts/build.sh" "$build"
  export VELTO_SCREENSHOTS_INSIDE=1
  exec "$root/tests/support/display/run_with_display.sh" bash "$0" "$build"
fi

unset VELTO_BACKEND_URL  # the app's server field shows the built-in server
app="$build/ui/shell/velto"
server="$build/server/velto-server"
voice_client="$build/tests/e2e_voice/velto_voice_client"
driver="$root/tests/e2e_hub/app_driver.py"
for program in "$app" "$server" "$voice_client"; do
  [ -x "$program" ] || { echo "screenshots.sh: $program is not built" >&2; exit 1; }
done

tmp="$(mktemp -d /tmp/velto-shots.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "${VELTO_SCREENSHOTS_KEEP:-}" = 1 ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...: polls the command every 0.1 s
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# --- The local service, on a loopback address of its own so that a service
# --- already running with the default ports is left alone.
address="127.0.0.$((100 + RANDOM % 100))"
mkdir -p "$tmp/service"
VELTO_SERVER_FAST_KDF=1 "$server" --demo --voice-open --address "$address" --data "$tmp/service/data" \
  >"$tmp/service/log" 2>&1 &
pids+=($!)
wait_for 20 grep -q "velto-server ready" "$tmp/service/log" ||
  { echo "screenshots.sh: the service did not start:" >&2; cat "$tmp/service/log" >&2; exit 1; }
backend="http://$address:8080"

# --- PulseAudio daemons with a null speaker and a microphone fed from
# --- "micfeed", one per client (the recipe of the tests).
start_pulse() {  # start_pulse DIR
  local dir="$1"
  mkdir -p "$dir/home" "$dir/run"
  cat >"$dir/test.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=speaker rate=48000 channels=2 format=float32le sink_properties=device.description=Speakers
load-module module-null-sink sink_name=micfeed rate=48000 channels=2 format=float32le
load-module module-remap-source master=micfeed.monitor source_name=testmic source_properties=device.description=Microphone
load-module module-null-source source_name=keepalive rate=48000 channels=2 format=float32le max_latency_msec=20
load-module module-loopback source=keepalive sink=speaker latency_msec=30 source_dont_move=true sink_dont_move=true
load-module module-loopback source=keepalive sink=micfeed latency_msec=30 source_dont_move=true sink_dont_move=true
set-default-sink speaker
set-default-source testmic
EOF
  # Off the session bus (and the X display, through which D-Bus would find
  # it): two daemons on one bus would fight over its name.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" pulseaudio -n -F "$dir/test.pa" --daemonize=no \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target="file:$dir/pa.log" &
  pids+=($!)
  wait_for 10 test -S "$dir/native" || { echo "screenshots.sh: PulseAudio did not start in $dir" >&2; exit 1; }
}
start_pulse "$tmp/pulse-app"
start_pulse "$tmp/pulse-maria"
sleep 2  # the keepalive loopbacks bring the null devices to real time

# --- The app's data folder: English, and for the hub a stored session of
# --- demo@velto.local (the file the app's own sign-in writes).
write_settings() {  # write_settings APPDATA
  mkdir -p "$1/TolvanePro"
  chmod 700 "$1/TolvanePro"
  printf 'language=en\ndisplay_name=\n' >"$1/TolvanePro/settings.txt"
}

# Signs in and prints "<user name>\t<token>\t<General room id>" for the demo account.
demo_session() {
  /usr/bin/python3 - "$backend" <<'EOF'
import json, sys, urllib.request
base = sys.argv[1]

def call(path, body=None, token=None):
    request = urllib.request.Request(base + path, data=json.dumps(body).encode() if body is not None else None,
                                     headers={"Content-Type": "application/json"})
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)

login = call("/api/auth/login", {"email": "demo@velto.local", "password": "VeltoDemo-2026!"})
token = login["sessionToken"]
spaces = call("/api/spaces", token=token)
spaces = spaces if isinstance(spaces, list) else next(v for v in spaces.values() if isinstance(v, list))
lounge = next(s for s in spaces if s.get("name") == "Velto Lounge")
rooms = call("/api/spaces/%s/rooms" % lounge["id"], token=token)
rooms = rooms if isinstance(rooms, list) else next(v for v in rooms.values() if isinstance(v, list))
general = next(r for r in rooms if r.get("name") == "General")
print("%s\t%s\t%s" % (login["username"], token, general["id"]))
EOF
}

# The app runs in a folder of its own (it writes its logs into the working
# directory) that sees the repository's resources/.
make_work() {  # make_work DIR
  mkdir -p "$1"
  ln -s "$root/resources" "$1/resources"
}

mkdir -p "$tmp/shots"

# --- 1. The sign-in page: no stored session.
make_work "$tmp/login"
write_settings "$tmp/login/data"
(cd "$tmp/login" && APPDATA="$tmp/login/data" PULSE_SERVER="unix:$tmp/pulse-app/native" exec "$app" \
  >"$tmp/login/app.out" 2>&1) &
login_pid=$!
pids+=("$login_pid")
window="$(timeout 30 xdotool search --sync --onlyvisible --pid "$login_pid" | tail -n1)"
[ -n "$window" ] || { echo "screenshots.sh: the app showed no window" >&2; exit 1; }
xdotool windowsize --sync "$window" 1280 800
sleep 2  # the layout follows the size, the entry's placeholder is drawn
import -window root "$tmp/shots/login.png"
kill -TERM "$login_pid"
wait "$login_pid" || true

# The driver of one app instance, run in the current folder: start_driver
# DATA_DIR [--any-page]; ask COMMAND [SECONDS] sends one command, and its
# answer must start with "ok".
start_driver() {
  coproc DRIVER { APPDATA="$1" PULSE_SERVER="unix:$tmp/pulse-app/native" \
    /usr/bin/python3 "$driver" ${2:-} "$app" 2>"$PWD/driver.err"; }
  pids+=("$DRIVER_PID")
  driver_err="$PWD/driver.err"
  read -r -t 60 ready <&"${DRIVER[0]}" || true
  [ "${ready:-}" = "ok ready" ] || { echo "screenshots.sh: the app did not show: ${ready:-}" >&2; exit 1; }
}
ask() {
  local answer=""
  echo "$1" >&"${DRIVER[1]}"
  read -r -t "${2:-30}" answer <&"${DRIVER[0]}" || true
  if [ "${answer#ok}" = "$answer" ]; then
    echo "screenshots.sh: '$1' answered '${answer:-nothing}'" >&2
    cat "$driver_err" >&2 || true
    exit 1
  fi
}

# --- 1b. The server field, with the local service typed in and named.
make_work "$tmp/server"
write_settings "$tmp/server/data"
cd "$tmp/server"
start_driver "$tmp/server/data" --any-page
ask "resize 1280 800"
ask "wheel 10"  # down to the field, under the form
ask "fill http://127.0.0.1:8080 = $address:8080"
ask "wait-shown 15000 Velto service: velto-server" 20
sleep 0.5
ask "shot $tmp/shots/server-field.png"
echo quit >&"${DRIVER[1]}"
wait "$DRIVER_PID" || true

# --- 2. The hub and 3. the settings tab, signed in as demo.
IFS=$'\t' read -r user token room_id < <(demo_session)
make_work "$tmp/hub"
write_settings "$tmp/hub/data"
printf 'backend_url=%s\nusername=%s\nsession_token=%s\n' "$backend" "$user" "$token" \
  >"$tmp/hub/data/TolvanePro/auth_session.txt"
chmod 600 "$tmp/hub/data/TolvanePro/auth_session.txt"

cd "$tmp/hub"
start_driver "$tmp/hub/data"
ask "resize 1280 800"
ask "click Velto Lounge"
ask "dblclick General"
ask "wait-people demo:0 15000" 20

# maria joins the same room from the headless voice client and speaks.
PULSE_SERVER="unix:$tmp/pulse-maria/native" "$voice_client" --url "udp://$address:3602" --room "$room_id" \
  --name maria >"$tmp/maria.out" 2>&1 &
pids+=($!)
ask "wait-people demo:0,maria:0 15000" 20
sox -q -n -r 48000 -c 2 -b 32 -e floating-point -t raw - synth 30 sine 330 vol 0.3 |
  PULSE_SERVER="unix:$tmp/pulse-maria/native" pacat -p -d micfeed --format=float32le --rate=48000 \
    --channels=2 --raw >/dev/null 2>&1 &
pids+=($!)
ask "wheel 15"  # over the chat: down to its newest messages, as a reader would
ask "wait-people demo:0,maria:1 10000" 15
sleep 0.5
ask "shot $tmp/shots/hub.png"
# The call bar, muted (the button's state and the mark under the room).
ask "press Mute"
sleep 0.5
ask "shot $tmp/call.png"
convert "$tmp/call.png" -gravity South -crop 1280x76+0+0 +repage "$tmp/shots/call-bar.png"
ask "press Unmute"
# The chat with a long message of several lines and a link (U+2424: a line break).
ask "fill chat = Notes from tonight's session, for those who missed it:␤␤We played the new co-op map twice. The second run went much better once we kept voice chat to callouts only and moved the strategy talk here, so this message is long on purpose.␤␤The patch notes are at https://example.org/patch-notes?v=1.4 and the map guide at https://example.org/guides/co-op.␤Same time next week?"
ask "focus Write a message..."
ask "key Return"
sleep 1
ask "shot $tmp/shots/chat.png"
ask "tab 1"
sleep 1
ask "shot $tmp/shots/settings.png"
ask "wheel 15"  # the language and the sign-out button further down
ask "shot $tmp/shots/settings-language.png"
ask "quit"

mkdir -p "$out"
cp "$tmp/shots/"*.png "$out/"
echo "screenshots written to $out"
