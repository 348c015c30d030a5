#!/usr/bin/env bash
# The program's command line as a user meets it: the answers that open no window, Qt's own
# options taken before ours, refusals with a clear message, and all of that without a display.
# Usage: command_line_test.sh NODEBANK_EXECUTABLE
set -uo pipefail
exe=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/nodebank-cmdline.XXXXXX")
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the program with the arguments after "--"; anything before it is passed to env.
# Leaves the exit status in $rc, the output in $out/stdout and $out/stderr.
run() {
    local envargs=()
    while [ "$1" != -- ]; do envargs+=("$1"); shift; done
    shift
    # A window that opened by mistake must not hold the test.
    env "${envargs[@]}" timeout 20 "$exe" "$@" >"$out/stdout" 2>"$out/stderr"
    rc=$?
}
has() { # STREAM PATTERN WHAT
    grep -q -E -- "$2" "$out/$1" || { fail "$3: $1 lacks /$2/"; sed 's/^/    /' "$out/$1" >&2; }
}
lacks() { # STREAM PATTERN WHAT
    if grep -q -E -- "$2" "$out/$1"; then fail "$3: $1 has /$2/"; sed 's/^/    /' "$out/$1" >&2; fi
}
status() { # EXPECTED WHAT ("nonzero" for any failure that is not a crash)
    if [ "$1" = nonzero ]; then
        { [ "$rc" -ne 0 ] && [ "$rc" -lt 124 ]; } || fail "$2: exit status $rc, expected a refusal"
    else
        [ "$rc" -eq "$1" ] || fail "$2: exit status $rc, expected $1"
    fi
}

# With a display (offscreen here) and without one: QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY
# unset is a terminal on a machine with no graphical session, where a package's post-install
# check or a user's `nodebank --help` runs.
for display in "QT_QPA_PLATFORM=offscreen" "-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY"; do
    # shellcheck disable=SC2086 # the environment words are split on purpose
    set -- $display
    where="($display)"

    run "$@" -- --help
    status 0 "--help $where"
    has stdout '^Usage: (.*/)?nodebank \[options\]$' "--help $where"
    has stdout '^See and edit a hierarchy of named items' "--help $where"
    has stdout '^ +-h, --help +' "--help $where"
    has stdout '^ +--help-all +' "--help $where"
    has stdout '^ +-v, --version +' "--help $where"
    lacks stdout '-platform' "--help $where (Qt's options belong to --help-all)"
    lacks stdout '<executable_name>' "--help $where"

    run "$@" -- --help-all
    status 0 "--help-all $where"
    has stdout '^Usage: (.*/)?nodebank \[options\]$' "--help-all $where"
    has stdout '^ +-v, --version +' "--help-all $where"
    for qt in --platform --platformtheme --reverse --qwindowtitle; do
        has stdout "^ +$qt( |$)" "--help-all $where"
    done

    for args in "--version" "-v" "-platform offscreen --version" "-style Fusion --version" \
        "-stylesheet /dev/null -reverse --version" "--version -style Fusion"; do
        # shellcheck disable=SC2086
        run "$@" -- $args
        status 0 "$args $where"
        [ "$(cat "$out/stdout")" = "nodebank 1.0.0.0" ] || fail "$args $where: printed '$(cat "$out/stdout")'"
    done

    # Refusals: a message that names the fault and the way to the usage, no window, no crash.
    while IFS='|' read -r args message; do
        # shellcheck disable=SC2086
        run "$@" -- $args
        status nonzero "$args $where"
        has stderr "^nodebank: $message" "$args $where"
        has stderr "nodebank --help" "$args $where"
        lacks stdout '.' "$args $where"
    done <<'CASES'
--frobnicate|Unknown option 'frobnicate'
-x|Unknown option 'x'
-style|Unknown option 'style'
somefile|unexpected argument 'somefile'
--version extra|unexpected argument 'extra'
CASES
done

# The window needs a display: without one the program says so instead of aborting.
run -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY --
status nonzero "no arguments, no display"
has stderr '^nodebank: .*display' "no arguments, no display"

# The password lives in the process's memory: the process is not dumpable, so no core file is
# written and another process of the same user may not read its memory. The kernel then gives
# its /proc entries to root; run as another account, they would otherwise be that account's.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
    home=$(mktemp -d "${TMPDIR:-/tmp}/nodebank-nodump.XXXXXX")
    chown nobody "$home"
    runuser -u nobody -- env QT_QPA_PLATFORM=offscreen HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_RUNTIME_DIR="$home" timeout 20 "$exe" >/dev/null 2>&1 &
    pid=""
    for _ in $(seq 100); do
        pid=$(pgrep -u nobody -f "^$exe\$" | head -1)
        [ -n "$pid" ] && [ "$(stat -c %U "/proc/$pid/exe" 2>/dev/null)" != "" ] && sleep 0.5 && break
        sleep 0.1
    done
    if [ -z "$pid" ]; then
        fail "the program did not start as nobody"
    else
        owner=$(stat -c %U "/proc/$pid/environ" 2>/dev/null)
        [ "$owner" = root ] || fail "the process is dumpable: its /proc entries belong to '$owner', not root"
        kill "$pid" 2>/dev/null
    fi
    wait
    rm -rf "$home"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all command-line checks passed"
