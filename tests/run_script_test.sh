#!/usr/bin/env bash
# The private database from a fresh home folder: scripts/run makes it through the program (its
# socket only, files its user's alone) and a SIGTERM to the window stops window and server; the
# program alone starts it again; windows opened at once share one server, which the last to
# close stops; a server the user started is left running. Needs the build in NODEBANK_BUILD and
# xvfb-run.
#
# The test knows its processes by the PIDs it started, and the servers by the folder they run
# from, never by their names alone: a nodebank the user has open is none of its business.
# Whatever happens, all of it is stopped and the temporary folder removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/nodebank-run-test.XXXXXX")
runner=
windows=()
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
    if [ -n "$runner" ]; then
        kill -TERM -- "-$runner" 2>/dev/null || true
    fi
    for w in "${windows[@]}"; do kill -TERM "$w" 2>/dev/null || true; done
    sleep 1
    [ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null || true
    for w in "${windows[@]}"; do kill -KILL "$w" 2>/dev/null || true; done
    "$root/scripts/db" stop "$home/data/nodebank/db" >/dev/null 2>&1 || true
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
unset XDG_RUNTIME_DIR
config=$XDG_CONFIG_HOME/nodebank/nodebank.conf
folder=$XDG_DATA_HOME/nodebank/db
pidfile=$folder/mysqld.pid
program=$(realpath "$NODEBANK_BUILD/nodebank")

source "$root/tests/private_server_helpers.sh"

echo "-- scripts/run on a fresh home makes the private database through the program"
# Job control puts the background job in a process group of its own, led by the runner.
set -m
TMPDIR=$home xvfb-run -a "$root/scripts/run" </dev/null >"$home/run.log" 2>&1 &
runner=$!
set +m
our_window() {
    local pid
    for pid in $(pgrep -g "$runner" -x nodebank); do
        [ "$(realpath "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && echo "$pid" && return
    done
    return 0
}
window=
for _ in $(seq 1 1200); do
    window=$(our_window)
    [ -n "$window" ] && [ -f "$config" ] && [ "$(sessions)" = 1 ] && break
    kill -0 "$runner" 2>/dev/null || { cat "$home/run.log"; fail "scripts/run ended early"; }
    sleep 0.1
done
[ -n "$window" ] || { cat "$home/run.log"; fail "the window did not start"; }
[ "$(sessions)" = 1 ] || { cat "$home/run.log"; fail "the window did not connect to a private database"; }
server=$(cat "$pidfile")
grep -qx "private_server=$folder" "$config" || fail "the configuration names no private server"
grep -q '^port=' "$config" && fail "the configuration names a TCP port"
[ "$(stat -c %a "$config")" = 600 ] || fail "the configuration is mode $(stat -c %a "$config")"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the server's folder is not mode 700"
if ss -Htlnp | grep -q "pid=$server,"; then fail "the private server listens on a TCP port"; fi
[ "$("$root/scripts/db" client "$folder" -N -e 'SELECT COUNT(*) FROM nodebank.tree')" = 9 ] \
    || fail "the new database does not hold the sample rows"
kill -TERM "$window"
wait_for 60 gone "$server" || fail "SIGTERM to the window left the server running"
wait_for 10 gone "$window" || fail "SIGTERM left the window open"
runner=

echo "-- the program alone starts the server again; three windows at once share one"
export QT_QPA_PLATFORM=offscreen
for i in 1 2 3; do
    "$program" >"$home/window$i.log" 2>&1 &
    windows+=($!)
done
wait_for 60 sessions_are 3 || fail "three windows did not all connect (sessions: $(sessions))"
[ "$(servers | wc -l)" = 1 ] || fail "windows started at once started $(servers | wc -l) servers"
server=$(servers)
kill -TERM "${windows[0]}"
wait_for 10 gone "${windows[0]}" || fail "SIGTERM left the first window open"
wait_for 10 sessions_are 2 || fail "the first window's session did not end"
kill -0 "$server" 2>/dev/null || fail "the first window to close stopped a server others use"
kill -TERM "${windows[1]}" "${windows[2]}"
wait_for 60 gone "$server" || fail "the last window to close left the server running"
windows=()

echo "-- a server the user started is left running"
"$root/scripts/db" start "$folder" socket >/dev/null
server=$(cat "$pidfile")
"$program" >"$home/window4.log" 2>&1 &
windows=($!)
wait_for 60 sessions_are 1 || fail "the window did not connect to the server the user started"
kill -TERM "${windows[0]}"
wait_for 10 gone "${windows[0]}" || fail "SIGTERM left the window open"
sleep 1
kill -0 "$server" 2>/dev/null || fail "closing the window stopped a server the user started"
windows=()
echo "PASS: the program makes, starts, shares and stops its private database"
