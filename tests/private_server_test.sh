#!/usr/bin/env bash
# The private server when things go wrong around it, seen from outside as a user meets it:
# a window killed (kill -9) while its installer ran or while it made the server, a PID file
# left by a server that died while a window used it, a server the user started after a killed
# window's. Each case starts from a fresh home folder.
# Usage: private_server_test.sh NODEBANK_EXECUTABLE
#
# Processes are known by the PIDs this test started and servers by their folder, never by
# name alone. Whatever happens, all of it is stopped and the temporary folder removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
top=$(mktemp -d "${TMPDIR:-/tmp}/nodebank-private-server.XXXXXX")
pids=()
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    for d in "$top"/*/data/nodebank/db; do
        [ -d "$d" ] || continue
        for p in $(pgrep -f -- "--datadir=$d/data" || true); do kill -KILL "$p" 2>/dev/null || true; done
    done
    rm -rf "$top"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export QT_QPA_PLATFORM=offscreen
unset XDG_RUNTIME_DIR

# A home of its own for one case: sets home, folder (the private server's) and config.
fresh_home() { # NAME
    home=$top/$1
    mkdir -p "$home/bin"
    export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
    folder=$XDG_DATA_HOME/nodebank/db
    config=$XDG_CONFIG_HOME/nodebank/nodebank.conf
}
source "$root/tests/private_server_helpers.sh"
exists() { [ -e "$1" ]; }
# Starts a window in the background; its PID in $window.
open_window() { # LOG [ENV...]
    local log=$1
    shift
    env "$@" "$program" >"$log" 2>&1 &
    window=$!
    pids+=("$window")
}

echo "-- a window killed while it made the server: the next start makes it anew"
fresh_home killed-while-making
# The client that would set root's password and create the database never ends, so the server
# runs while the folder is still being made when the window is killed.
printf '#!/bin/sh\necho $$ >"%s"\nexec sleep 600\n' "$home/client.pid" >"$home/bin/mariadb"
chmod 700 "$home/bin/mariadb"
open_window "$home/first.log" PATH="$home/bin:$PATH"
wait_for 120 exists "$home/client.pid" || { cat "$home/first.log"; fail "the first start did not reach the client"; }
sleep 0.5
kill -KILL "$window"
kill -KILL "$(cat "$home/client.pid")"
[ -n "$(servers)" ] || fail "no server ran from the folder being made"
[ -e "$folder/being-made-by-nodebank" ] || fail "the folder is not marked as being made"
open_window "$home/second.log"
wait_for 120 sessions_are 1 || { cat "$home/second.log"; fail "the next start did not connect (sessions: $(sessions))"; }
[ "$(servers | wc -l)" = 1 ] || fail "$(servers | wc -l) servers run from one folder"
[ "$("$root/scripts/db" client "$folder" -N -e 'SELECT COUNT(*) FROM nodebank.tree')" = 9 ] \
    || fail "the database made anew does not hold the sample rows"
kill -TERM "$window"
wait_for 60 no_server || fail "the last window to close left the server running"

echo "-- a window killed while its installer ran: the next start stops what it left first"
fresh_home killed-while-installing
# An installer that is still at work when the window is killed, and is left running by it.
printf '#!/bin/sh\necho $$ >"%s"\nsleep 600\nexec /usr/bin/mariadb-install-db "$@"\n' "$home/installer.pid" >"$home/bin/mariadb-install-db"
chmod 700 "$home/bin/mariadb-install-db"
open_window "$home/first.log" PATH="$home/bin:$PATH"
wait_for 120 exists "$home/installer.pid" || { cat "$home/first.log"; fail "the first start did not reach the installer"; }
kill -KILL "$window"
installer=$(cat "$home/installer.pid")
pids+=("$installer")
kill -0 "$installer" 2>/dev/null || fail "the installer did not outlive the window"
open_window "$home/second.log"
wait_for 120 sessions_are 1 || { cat "$home/second.log"; fail "the next start did not connect (sessions: $(sessions))"; }
gone "$installer" || fail "the killed window's installer is still at work on the folder"
[ "$(servers | wc -l)" = 1 ] || fail "$(servers | wc -l) processes work on one folder"
kill -TERM "$window"
wait_for 60 no_server || fail "the last window to close left the server running"

echo "-- a server that died under the window: its stale PID file stops no other process"
fresh_home stale-pid
open_window "$home/window.log"
wait_for 120 sessions_are 1 || { cat "$home/window.log"; fail "the first start did not connect"; }
kill -KILL "$(cat "$folder/mysqld.pid")"
wait_for 10 no_server || fail "the server did not die"
# The PID the dead server wrote now belongs to another process of the user's.
sleep 600 &
decoy=$!
pids+=("$decoy")
echo "$decoy" >"$folder/mysqld.pid"
kill -TERM "$window"
wait_for 60 gone "$window" || fail "SIGTERM left the window open"
kill -0 "$decoy" 2>/dev/null || fail "closing the window killed the process that now has the dead server's PID"

echo "-- a server the user starts after a killed window's server stopped is the user's"
fresh_home user-after-crash
open_window "$home/first.log"
wait_for 120 sessions_are 1 || { cat "$home/first.log"; fail "the first start did not connect"; }
kill -KILL "$window"
"$root/scripts/db" stop "$folder" >/dev/null
"$root/scripts/db" start "$folder" socket >/dev/null
server=$(cat "$folder/mysqld.pid")
open_window "$home/second.log"
wait_for 60 sessions_are 1 || { cat "$home/second.log"; fail "the window did not connect to the server the user started"; }
kill -TERM "$window"
wait_for 60 gone "$window" || fail "SIGTERM left the window open"
sleep 1
kill -0 "$server" 2>/dev/null || fail "closing the window stopped the server the user started"
"$root/scripts/db" stop "$folder" >/dev/null

echo "PASS: the private server copes with crashes around it"
