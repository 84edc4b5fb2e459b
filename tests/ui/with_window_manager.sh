#!/bin/sh
# Usage: with_window_manager.sh SCREEN COMMAND [ARGUMENT...]
# Runs the command on a virtual X display of its own (Xvfb, SCREEN as
# "1280x1024x24") with openbox managing its windows, as on a desktop: windows
# are placed, framed and activated by a window manager. Both are stopped
# afterwards. Xvfb chooses a free display number itself and reports it once
# it accepts clients, so tests started at the same time never share a display.
screen=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kst-display-XXXXXX") || exit 1
server=
manager=

finish() {
    [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}

# Shows what the display's programs said, then gives up.
fail() {
    echo "$1" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- ${log##*/}" >&2; cat "$log" >&2; }
    done
    finish
    exit 1
}

# Polls (every 50 ms, up to 30 s) until the given command succeeds.
wait_until() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -gt 600 ] && return 1
        sleep 0.05
    done
}

: >"$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
display_reported() { read -r number <"$work/display" && [ -n "$number" ]; }
wait_until display_reported || fail "Xvfb did not start"
DISPLAY=:$number
export DISPLAY
unset XAUTHORITY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
manager=$!
# Ready once openbox has announced itself on the root window.
openbox_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until openbox_ready || fail "openbox did not start"

"$@"
status=$?
finish
exit "$status"
