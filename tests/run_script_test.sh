#!/usr/bin/env bash
# scripts/run on a machine without a configuration: the private server it creates listens on
# its socket only, the files it writes are its user's alone, and a SIGTERM to the script stops
# the window and the server. Needs the build in NODEBANK_BUILD and xvfb-run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/nodebank-run-test.XXXXXX")
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
    [ -z "${runner:-}" ] || kill "$runner" 2>/dev/null || true
    "$root/scripts/db" stop "$home/data/nodebank/db" >/dev/null 2>&1 || true
    rm -rf "$home"
}
trap cleanup EXIT

export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
unset XDG_RUNTIME_DIR
config=$XDG_CONFIG_HOME/nodebank/nodebank.conf
pidfile=$XDG_DATA_HOME/nodebank/db/mysqld.pid

xvfb-run -a "$root/scripts/run" >"$home/run.log" 2>&1 &
runner=$!
for _ in $(seq 1 600); do
    pgrep -f "^$NODEBANK_BUILD/nodebank" >/dev/null && [ -f "$pidfile" ] && break
    kill -0 "$runner" 2>/dev/null || { cat "$home/run.log"; fail "scripts/run ended early"; }
    sleep 0.1
done
pgrep -f "^$NODEBANK_BUILD/nodebank" >/dev/null || { cat "$home/run.log"; fail "the window did not start"; }
server=$(cat "$pidfile")

grep -q "^socket=$XDG_DATA_HOME/nodebank/db/mysqld.sock$" "$config" || fail "the configuration names no socket"
grep -q '^port=' "$config" && fail "the configuration names a TCP port"
[ "$(stat -c %a "$config")" = 600 ] || fail "the configuration is mode $(stat -c %a "$config")"
[ "$(stat -c %a "$XDG_DATA_HOME/nodebank/db")" = 700 ] || fail "the server's folder is not mode 700"
if ss -Htlnp | grep -q "pid=$server,"; then fail "the private server listens on a TCP port"; fi

# The runner is xvfb-run; the script itself is its child.
script=$(pgrep -f -P "$runner" "scripts/run" || pgrep -f "^bash .*scripts/run|$root/scripts/run" | head -n 1)
kill -TERM "$script"
for _ in $(seq 1 300); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$server" 2>/dev/null && fail "SIGTERM to scripts/run left the server running"
pgrep -f "^$NODEBANK_BUILD/nodebank" >/dev/null && fail "SIGTERM to scripts/run left the window open"
echo "PASS: scripts/run keeps its server private and stops it when interrupted"
