# Sourced by every script in scripts/: the checkout, the machine set-up, builds, clean-up at
# exit, a private virtual display and a private network.
#   root                          the checkout (set on sourcing)
#   run_setup                     installs what is missing (scripts/setup; quiet when all is there)
#   configure_tree DIR [ARGS...]  configures DIR from the checkout with Ninja and ccache, quietly
#   configure_tree_from SRC DIR [ARGS...]   the same from another CMake source folder
#   build_tree DIR [ARGS...]      builds DIR (ARGS go to cmake --build, e.g. --target NAME)
#   at_exit COMMAND               runs COMMAND (a string) when the script exits, last first
#   private_display_start WORK    Xvfb of its own and a home folder in WORK (see below)
#   private_dconf_start WORK      GNOME's settings in a dconf of the script's own (see below)
#   wait_for_window PID           prints the first visible window of that process
#   in_private_network CMD...     runs CMD in a network namespace with only loopback up
# TARVELO_JOBS sets the compiler jobs of every build (default: one per core).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debug flags of the test stages: line tables only, which is all a sanitizer report or a
# failed test's stack needs, and compiles a fifth faster than full debug information.
CI_DEBUG_INFO="-g1"

run_setup() {
    # Its report goes to standard error: some scripts print only a path on standard output.
    "$root/scripts/setup" >&2
}

configure_tree_from() {
    local source="$1" dir="$2"
    shift 2
    cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}

configure_tree() {
    configure_tree_from "$root" "$@"
}

build_tree() {
    local dir="$1"
    shift
    # No path of the checkout is in the compile flags, so with paths taken relative to the
    # checkout every clone and build folder shares one compiler cache. The sloppiness lets it
    # cache builds with precompiled headers (TARVELO_PRECOMPILE_HEADERS); nothing here uses
    # __DATE__ or __TIME__.
    CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 \
        CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros" \
        cmake --build "$dir" --parallel "${TARVELO_JOBS:-$(nproc)}" "$@"
}

_at_exit_commands=()
_run_at_exit() {
    local i
    for ((i = ${#_at_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${_at_exit_commands[i]}" || true
    done
}
at_exit() {
    _at_exit_commands+=("$1")
    trap _run_at_exit EXIT
}

# Asks a process started in the background to end if it still runs; PID may be empty.
stop_process() {
    [ -z "${1:-}" ] || kill "$1" 2>/dev/null || true
}

# A virtual X display and a home folder of the script's own, never the user's session,
# settings or proxy: sets DISPLAY, QT_QPA_PLATFORM=xcb, HOME, XDG_CONFIG_HOME, TMPDIR and
# XVFB_PID, and starts a private dconf in WORK; the display is stopped when the script exits.
private_display_start() {
    local work="$1"
    # Tall enough for the window at display scale 2.
    Xvfb -displayfd 3 -screen 0 1280x1280x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    XVFB_PID=$!
    at_exit 'stop_process "$XVFB_PID"'
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY QT_QPA_PLATFORM=xcb
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work"
    mkdir -p "$HOME"
    private_dconf_start "$work"
}

# GNOME's settings as a desktop session keeps them, never the user's: a private D-Bus session
# bus, dconf-service on it (started by the bus when first asked) and the dconf GSettings
# backend, with the store in $XDG_CONFIG_HOME/dconf (set HOME or XDG_CONFIG_HOME first). The
# application, its guard and the gsettings tool then share it. Sets DBUS_SESSION_BUS_ADDRESS,
# GSETTINGS_BACKEND=dconf, XDG_RUNTIME_DIR (in WORK) and DCONF_BUS_PID; the bus, and
# dconf-service with it, stops when the script exits. A program that used the bus through GIO
# is sent SIGTERM when the bus goes, so stop those first (at_exit runs the last one first).
# For a command in a private network, scripts/lib/with-private-dconf starts one in there.
private_dconf_start() {
    local work="$1"
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    dbus-daemon --session --nofork --print-address=1 --address="unix:dir=$XDG_RUNTIME_DIR" \
        >"$work/bus-address" 2>/dev/null &
    DCONF_BUS_PID=$!
    at_exit 'stop_process "$DCONF_BUS_PID"'
    for _ in $(seq 100); do
        [ -s "$work/bus-address" ] && break
        sleep 0.1
    done
    [ -s "$work/bus-address" ] || { echo "dbus-daemon did not start" >&2; return 1; }
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus-address")"
    export DBUS_SESSION_BUS_ADDRESS GSETTINGS_BACKEND=dconf
}

wait_for_window() {
    local pid="$1" window=""
    for _ in $(seq 200); do
        window="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "the program exited" >&2; return 1; }
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window appeared" >&2; return 1; }
    echo "$window"
}

# The client's local ports are fixed: what runs here never meets a running client, and
# nothing it does can leave the machine.
in_private_network() {
    unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
}
