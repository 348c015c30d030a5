# Shared helpers for the scripts in this folder; sourced, never run.

NODEBANK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NODEBANK_BUILD=${NODEBANK_BUILD:-$NODEBANK_ROOT/build}

say() { printf '==> %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Debian packages the build, the tests and the private server need.
# (libqt6sql6-mysql only for the tests' own fixtures; openssl for their throwaway certificates;
# libssl-dev for our own login methods and for checking the configured key files;
# dbus-daemon, dbus-bin, at-spi2-core and python3-pyatspi for the tests that read the tree as a
# screen reader does, through Qt's AT-SPI bridge; lintian for checking the Debian package as a
# distribution would; clang and libclang-rt-14-dev for the fuzz targets' libFuzzer and sanitizers;
# lld links the sanitized tests and fuzz targets in a third of the time.)
NODEBANK_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libmariadb-dev libssl-dev libqt6sql6-mysql
                   libgl-dev mariadb-server mariadb-client openssl xvfb xauth imagemagick
                   fonts-dejavu-core fonts-noto-color-emoji
                   desktop-file-utils appstream dpkg-dev galera-4 rsync iproute2 procps
                   dbus-daemon dbus-bin at-spi2-core python3-pyatspi lintian clang libclang-rt-14-dev lld)

ensure_packages() {
    local missing=() pkg
    for pkg in "${NODEBANK_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "all required packages are installed"
        return
    fi
    say "installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "not root and no sudo: install as root: apt-get install ${missing[*]}"
        sudo=(sudo)
    fi
    # Installing the server package must not start the system-wide service: we run our own.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq \
        || die "apt-get update failed; check the package sources"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        || die "apt-get install failed for: ${missing[*]}"
}

# Configures DIR (empty: $NODEBANK_BUILD) with any extra CMake arguments and builds only the
# TARGETS named (a space-separated list): each script builds what it runs and no more.
build_project() { # DIR TARGETS [CMAKE ARGUMENT...]
    local dir=${1:-$NODEBANK_BUILD} targets=${2:?build_project needs the targets to build}
    shift 2
    local gen=() arg compiler
    # A folder configured earlier for other sources or with another compiler cannot be switched
    # in place: CMake would stop. It is made anew.
    for arg in "$@"; do
        case $arg in -DCMAKE_CXX_COMPILER=*) compiler=${arg#-DCMAKE_CXX_COMPILER=} ;; esac
    done
    if [ -f "$dir/CMakeCache.txt" ]; then
        if ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$NODEBANK_ROOT" "$dir/CMakeCache.txt"; then
            say "$dir was configured for other sources: making it anew"
            rm -rf "$dir"
        elif [ -n "${compiler:-}" ] \
            && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$compiler" || echo "$compiler")" "$dir/CMakeCache.txt"; then
            say "$dir was configured with another compiler: making it anew with $compiler"
            rm -rf "$dir"
        fi
    fi
    [ -f "$dir/CMakeCache.txt" ] || { command -v ninja >/dev/null && gen=(-G Ninja); }
    say "configuring in $dir"
    cmake -S "$NODEBANK_ROOT" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null \
        || die "cmake configure failed (run: cmake -S $NODEBANK_ROOT -B $dir)"
    say "building $targets in $dir"
    # shellcheck disable=SC2086 # one argument per target
    cmake --build "$dir" --parallel "$(nproc)" --target $targets || die "build failed"
}

# Configures DIR as a build with clang, AddressSanitizer and UndefinedBehaviorSanitizer that
# holds the tests and the fuzz targets (NODEBANK_FUZZ), and builds TARGETS there.
build_sanitized() { # DIR TARGETS
    command -v clang++ >/dev/null || die "clang++ is missing: apt-get install clang libclang-rt-14-dev"
    BUILD_TYPE=Debug build_project "$1" "$2" -DCMAKE_CXX_COMPILER="$(command -v clang++)" \
        -DNODEBANK_SANITIZE=ON -DNODEBANK_FUZZ=ON
}

# Prints a new random password for a private server's root.
new_password() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; }

# Gives root of a freshly installed server at SOCKET the PASSWORD and drops every other way
# in (anonymous users, root from other hosts).
secure_root() { # SOCKET PASSWORD
    mariadb --no-defaults --socket="$1" -uroot <<SQL || die "could not set root's password"
DELETE FROM mysql.global_priv WHERE User='' OR (User='root' AND Host NOT IN ('localhost','127.0.0.1'));
FLUSH PRIVILEGES;
ALTER USER root@localhost IDENTIFIED BY '$2';
ALTER USER root@'127.0.0.1' IDENTIFIED BY '$2';
SQL
}

# Prints a TCP port on 127.0.0.1 that nothing listens on.
free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 20000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    die "no free TCP port found on 127.0.0.1"
}

# Writes the program's configuration file FILE (mode 600) for root on 127.0.0.1:PORT, or on
# the server's Unix socket when PORT is "socket" (naming DBDIR as the private server the
# program starts), with the password of the private server in folder DBDIR.
write_config() { # FILE PORT DBDIR
    local where
    if [ "$2" = socket ]; then
        where=$(printf 'socket=%s/mysqld.sock\nprivate_server=%s' "$(cd "$3" && pwd)" "$(cd "$3" && pwd)")
    else
        where=$(printf 'host=127.0.0.1\nport=%s' "$2")
    fi
    (umask 077 && mkdir -p "$(dirname "$1")" &&
        printf '[database]\n%s\nuser=root\npassword=%s\n' "$where" "$("$NODEBANK_ROOT/scripts/db" password "$3")" >"$1") \
        || die "cannot write $1"
    chmod 600 "$1"
}

# Makes a throwaway certificate authority in DIR, a server certificate it signed for
# 127.0.0.1, and a second authority that signed nothing: ca.pem, server.pem, server-key.pem,
# other-ca.pem. Valid for two days.
make_test_tls() { # DIR
    local d=$1
    mkdir -p "$d"
    (
        set -e
        umask 077
        cd "$d"
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=nodebank test CA" \
            -keyout ca-key.pem -out ca.pem
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=nodebank other CA" \
            -keyout other-ca-key.pem -out other-ca.pem
        openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server-key.pem -out server.csr
        printf 'subjectAltName=IP:127.0.0.1\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
            -extfile server.ext -out server.pem
    ) >/dev/null 2>&1 || die "openssl could not make the test certificates in $d"
}

# Starts COUNT throwaway servers (default 1) with the schema in a new folder, side by side, each
# with a configuration of its own: server N in $WORK/servers/sN/db, its configuration folder
# $WORK/servers/sN/config (what ctest hands a test as the resource nodebank_server, id sN; see
# tests/support/with_test_server.sh). Points XDG_CONFIG_HOME at the first, and stops and removes
# it all when the calling script exits. The folder is made in THROWAWAY_DIR (default TMPDIR, or
# /tmp). Sets WORK (the folder), DB (the first server's folder), PORT (its port) and SERVER_IDS
# (s1 s2 ...).
start_throwaway_server() { # PREFIX [COUNT]
    launch_throwaway_servers "$@"
    await_throwaway_servers
}

# The same in two halves, so that a script can do other work while the servers start: launch
# returns at once, await waits until they serve.
launch_throwaway_servers() { # PREFIX [COUNT]
    local count=${2:-1} i ports=()
    WORK=$(mktemp -d "${THROWAWAY_DIR:-${TMPDIR:-/tmp}}/$1.XXXXXX")
    trap stop_throwaway_servers EXIT
    say "making a throwaway certificate authority for the servers' TLS"
    make_test_tls "$WORK/tls"
    SERVER_IDS=()
    for i in $(seq 1 "$count"); do
        SERVER_IDS+=("s$i")
        while :; do
            PORT=$(free_port)
            [[ " ${ports[*]} " == *" $PORT "* ]] || break
        done
        ports+=("$PORT")
    done
    say "starting $count throwaway server(s) on 127.0.0.1, ports ${ports[*]}"
    THROWAWAY_PIDS=()
    THROWAWAY_PORTS=("${ports[@]}")
    for i in $(seq 1 "$count"); do
        start_throwaway_server_n "$i" &
        THROWAWAY_PIDS+=($!)
    done
    DB=$WORK/servers/s1/db
    PORT=${ports[0]}
    mkdir -p "$WORK/runtime" "$WORK/data"
    chmod 700 "$WORK/runtime"
    # A test that starts the program without a configuration makes its private server in here,
    # never in the user's own data folder.
    export XDG_CONFIG_HOME=$WORK/servers/s1/config XDG_DATA_HOME=$WORK/data XDG_RUNTIME_DIR=$WORK/runtime \
        NODEBANK_TEST_TLS=$WORK/tls NODEBANK_TEST_SERVERS=$WORK/servers
}

# Makes and starts throwaway server N of launch_throwaway_servers, its output in its start.log.
start_throwaway_server_n() { # N
    local dir=$WORK/servers/s$1 port=${THROWAWAY_PORTS[$1 - 1]}
    mkdir -p "$dir"
    (
        "$NODEBANK_ROOT/scripts/db" start "$dir/db" "$port" --ssl-ca="$WORK/tls/ca.pem" \
            --ssl-cert="$WORK/tls/server.pem" --ssl-key="$WORK/tls/server-key.pem" &&
            "$NODEBANK_ROOT/scripts/db" client "$dir/db" <"$NODEBANK_ROOT/schema/nodebank.sql" &&
            write_config "$dir/config/nodebank/nodebank.conf" "$port" "$dir/db"
    ) >"$dir/start.log" 2>&1 </dev/null
}

await_throwaway_servers() {
    local i dir
    for i in "${!THROWAWAY_PIDS[@]}"; do
        wait "${THROWAWAY_PIDS[i]}" && continue
        # Once in a while an install fails among several at once: the output says why, and the
        # server is made again on its own.
        dir=$WORK/servers/${SERVER_IDS[i]}
        say "throwaway server ${SERVER_IDS[i]} did not start; its output, then a second try:"
        cat "$dir/start.log" "$dir/db/install.log" "$dir/db/mysqld.err" 2>/dev/null | tail -n 40 >&2 || true
        "$NODEBANK_ROOT/scripts/db" stop "$dir/db" >/dev/null 2>&1 || true
        rm -rf "$dir"
        start_throwaway_server_n "$((i + 1))" ||
            { cat "$dir/start.log" "$dir/db/install.log" 2>/dev/null | tail -n 40 >&2; die "throwaway server ${SERVER_IDS[i]} did not start (see above)"; }
    done
    say "${#SERVER_IDS[@]} throwaway server(s) serve, the schema created"
}

stop_throwaway_servers() {
    [ -n "${WORK:-}" ] || return 0
    local pid dir
    for pid in "${THROWAWAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait "${THROWAWAY_PIDS[@]}" 2>/dev/null || true
    for dir in "$WORK"/servers/*/db; do
        [ -d "$dir" ] && "$NODEBANK_ROOT/scripts/db" stop "$dir" >/dev/null 2>&1 || true
    done
    rm -rf "$WORK"
}
