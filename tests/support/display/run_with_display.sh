#!/usr/bin/env bash
# Runs a command on a private X display and session bus. Xvfb picks a free
# display number itself (-displayfd), so tests started at the same moment
# never race for one, as "xvfb-run -a" can. It never resets: a reset when
# its last client leaves (a helper that looked at the display, say) would
# drop a program connecting just then, and the properties set on its root
# window. The bus can start what the desktop's session bus can (the
# accessibility bus, for one) except a Secret Service: a test that wants a
# keyring starts its own, and the others keep the session token in the
# session file as without one.
set -u
tmp="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "run_with_display: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"

mkdir "$tmp/services"
for service in /usr/share/dbus-1/services/*.service; do
  [ -e "$service" ] || continue
  grep -q -E '^Name=org\.freedesktop\.(secrets|impl\.portal\.Secret)$|gnome-keyring' "$service" && continue
  ln -s "$service" "$tmp/services/"
done
cat >"$tmp/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$tmp/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$tmp/session.conf" -- "$@"
status=$?
# An X server that went away under the command explains what failed in it.
if ! kill -0 "$xvfb" 2>/dev/null; then
  echo "run_with_display: Xvfb ended before the command did:" >&2
  cat "$tmp/xvfb.log" >&2
fi
exit "$status"
