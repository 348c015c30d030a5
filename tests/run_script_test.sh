#!/usr/bin/env bash
# scripts/run on a machine without a configuration: the private server it creates listens on
# its socket only, the files it writes are its user's alone, and a SIGTERM to the script stops
# the window and the server. Needs the build in NODEBANK_BUILD and xvfb-run.
#
# The test knows its processes by the PIDs it started, never by their names: a nodebank the
# user has open from the same build is none of its business. xvfb-run runs in a process group
# of its own, which holds the virtual display, scripts/run and the window; the private server
# (which runs in a session of its own) is known by its PID file. Whatever happens, all of it
# is stopped and the temporary folder (xvfb-run's included) removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/nodebank-run-test.XXXXXX")
runner=
fail() { echo "FAIL: $*" >&2; exit 1; }
group_alive() { pgrep -g "$runner" >/dev/null; }
cleanup() {
    if [ -n "$runner" ]; then
        kill -TERM -- "-$runner" 2>/dev/null || true
        for _ in $(seq 1 100); do group_alive || break; sleep 0.1; done
        kill -KILL -- "-$runner" 2>/dev/null || true
    fi
    "$root/scripts/db" stop "$home/data/nodebank/db" >/dev/null 2>&1 || true
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
unset XDG_RUNTIME_DIR
config=$XDG_CONFIG_HOME/nodebank/nodebank.conf
pidfile=$XDG_DATA_HOME/nodebank/db/mysqld.pid
program=$(realpath "$NODEBANK_BUILD/nodebank")

# Job control puts the background job in a process group of its own, led by the runner.
set -m
TMPDIR=$home xvfb-run -a "$root/scripts/run" </dev/null >"$home/run.log" 2>&1 &
runner=$!
set +m

# Prints the PID of the window this test started, if it runs.
our_window() {
    local pid
    for pid in $(pgrep -g "$runner" -x nodebank); do
        [ "$(realpath "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && echo "$pid" && return
    done
    return 0
}

window=
for _ in $(seq 1 600); do
    window=$(our_window)
    [ -n "$window" ] && [ -f "$pidfile" ] && break
    kill -0 "$runner" 2>/dev/null || { cat "$home/run.log"; fail "scripts/run ended early"; }
    sleep 0.1
done
[ -n "$window" ] || { cat "$home/run.log"; fail "the window did not start"; }
server=$(cat "$pidfile")

grep -q "^socket=$XDG_DATA_HOME/nodebank/db/mysqld.sock$" "$config" || fail "the configuration names no socket"
grep -q '^port=' "$config" && fail "the configuration names a TCP port"
[ "$(stat -c %a "$config")" = 600 ] || fail "the configuration is mode $(stat -c %a "$config")"
[ "$(stat -c %a "$XDG_DATA_HOME/nodebank/db")" = 700 ] || fail "the server's folder is not mode 700"
if ss -Htlnp | grep -q "pid=$server,"; then fail "the private server listens on a TCP port"; fi

# scripts/run started the window: its parent.
script=$(ps -o ppid= -p "$window" | tr -d ' ')
[ -n "$script" ] && grep -q 'scripts/run' "/proc/$script/cmdline" \
    || fail "the window's parent ($script) is not scripts/run"
kill -TERM "$script"
for _ in $(seq 1 300); do
    kill -0 "$server" 2>/dev/null || kill -0 "$window" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$server" 2>/dev/null && fail "SIGTERM to scripts/run left the server running"
kill -0 "$window" 2>/dev/null && fail "SIGTERM to scripts/run left the window open"
echo "PASS: scripts/run keeps its server private and stops it when interrupted"
