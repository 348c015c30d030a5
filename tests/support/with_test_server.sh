#!/usr/bin/env bash
# Runs a test (the command and its arguments) on a throwaway server that no other test uses
# meanwhile. scripts/test starts several side by side (NODEBANK_TEST_SERVERS holds one folder per
# server, ID/config its configuration folder) and ctest hands each test that needs one the ID of a
# free one (the resource nodebank_server: CTEST_RESOURCE_GROUP_0_NODEBANK_SERVER=id:ID,slots:1).
# Without them the test reads the configuration in XDG_CONFIG_HOME, as the program does. Either
# way it holds a lock on that configuration folder while it runs, so that tests given the same
# server take turns on it, also under a `ctest --parallel` run by hand without the servers.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: with_test_server.sh TEST [ARGUMENT...]" >&2; exit 2; }
group=${CTEST_RESOURCE_GROUP_0_NODEBANK_SERVER:-}
if [ -n "$group" ] && [ -n "${NODEBANK_TEST_SERVERS:-}" ]; then
    id=${group#id:}
    id=${id%%,*}
    export XDG_CONFIG_HOME=$NODEBANK_TEST_SERVERS/$id/config
    [ -d "$XDG_CONFIG_HOME" ] || { echo "error: ctest gave test server \"$id\", but $XDG_CONFIG_HOME is missing" >&2; exit 1; }
    echo "-- on test server $id"
fi
config=${XDG_CONFIG_HOME:-$HOME/.config}
mkdir -p "$config"
exec flock "$config/nodebank-test.lock" "$@"
