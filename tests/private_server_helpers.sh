# Helpers of the tests that watch a private server from outside; sourced, never run. They read
# $root (the repository) and $folder (the private server's folder).

# The servers running from the private folder.
servers() { pgrep -f -- "--datadir=$folder/data" || true; }
# How many sessions use the database nodebank; 0 when the server does not answer.
sessions() { "$root/scripts/db" client "$folder" -N -e \
    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB='nodebank'" 2>/dev/null || echo 0; }
wait_for() { # SECONDS CONDITION...
    local limit=$(($1 * 10))
    shift
    for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}
no_server() { [ -z "$(servers)" ]; }
sessions_are() { [ "$(sessions)" = "$1" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
