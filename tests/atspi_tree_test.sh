#!/usr/bin/env bash
# Starts the tree view's test window and reads it through AT-SPI (atspi_tree_test.py). Run it
# under atspi_session.sh, which provides the accessibility bus and the X server.
# Usage: atspi_tree_test.sh PATH/TO/atspi_treeview
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
window=${1:?usage: atspi_tree_test.sh PATH/TO/atspi_treeview}
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
[ -x "$window" ] || fail "$window is not a program"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no D-Bus session: run this under tests/atspi_session.sh"
# The system's Python: pyatspi comes from Debian's package.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing (scripts/lib.sh ensure_packages)"

app=
cleanup() {
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "==> starting $window"
"$window" &
app=$!
/usr/bin/python3 "$here/atspi_tree_test.py" "$(basename "$window")"
