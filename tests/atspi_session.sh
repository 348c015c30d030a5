#!/usr/bin/env bash
# Runs a command the way a screen reader's desktop runs a program: on its own D-Bus session with
# the accessibility bus up, under a virtual X server, with Qt's AT-SPI bridge switched on.
# Usage: atspi_session.sh COMMAND [ARGS...]
set -euo pipefail
say() { printf '==> %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

if [ -z "${NODEBANK_ATSPI_SESSION:-}" ]; then
    for tool in dbus-run-session dbus-send xvfb-run; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/lib.sh ensure_packages installs it)"
    done
    say "starting a private D-Bus session"
    exec env NODEBANK_ATSPI_SESSION=1 dbus-run-session -- "$0" "$@"
fi

launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || fail "$launcher is missing (package at-spi2-core)"
launcher_pid=
cleanup() {
    if [ -n "$launcher_pid" ]; then
        kill "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "starting the accessibility bus"
"$launcher" --launch-immediately &
launcher_pid=$!
registered() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 1 100); do
    registered && break
    kill -0 "$launcher_pid" 2>/dev/null || fail "the accessibility bus launcher ended early"
    sleep 0.1
done
registered || fail "the accessibility bus did not come up"

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
say "running $* under a virtual X server"
# Not exec: the trap must still stop the launcher when the command ends.
status=0
xvfb-run -a "$@" || status=$?
exit "$status"
