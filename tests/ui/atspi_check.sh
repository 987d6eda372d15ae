#!/usr/bin/env bash
# Runs atspi_upgrade.py (same arguments) on an X server and a D-Bus session
# of its own, as a screen reader would meet the wizard. Exits 77, which CTest
# counts as skipped, where Xvfb, D-Bus, the accessibility bus or its Python
# bindings are not installed (scripts/setup installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Debian's interpreter, whatever python3 comes first in PATH: the bindings
# are Debian's.
python=/usr/bin/python3

skip() {
  echo "skipped: $*"
  exit 77
}
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "the accessibility bus (at-spi2-core) is not installed"
[ -x "$python" ] && "$python" -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/stbflash-atspi-x.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number to fd 3,
# which also says that it is ready: no race with other servers. -noreset:
# by default the server resets whenever its last client leaves (the
# accessibility bus launcher connects and leaves early), and a client that
# connects during the reset is refused.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$work/display" ]; then
  cat "$work/xvfb.log" >&2
  echo "FAILED: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM
status=0
dbus-run-session -- "$python" "$here/atspi_upgrade.py" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$work/xvfb.log" ]; then
  echo "Xvfb said:" >&2
  cat "$work/xvfb.log" >&2
fi
exit "$status"
