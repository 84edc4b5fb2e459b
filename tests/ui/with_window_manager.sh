#!/bin/sh
# Usage: with_window_manager.sh SCREEN COMMAND [ARGUMENT...]
# Runs the command on a virtual X display of its own (Xvfb, SCREEN as
# "1280x1024x24") with openbox managing its windows, as on a desktop: windows
# are placed, framed and activated by a window manager. Both are stopped
# afterwards. Xvfb chooses a free display number itself and reports it once
# it accepts clients, so tests started at the same time never share a display.
#
# A reported display is used only once a client has connected to it and read
# its screen, and only while the server that reported it still owns the
# display's sockets: other X servers on the machine (some with a fixed number,
# some ending while ours starts) can take a display's socket file away from
# the server that reported it. Such a server is ended and another one started;
# after several the wrapper gives up and prints everything it saw.
screen=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kst-display-XXXXXX") || exit 1
servers=4
seconds=30
server=
manager=

stop_display() {
    [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    manager=
    server=
}

finish() {
    stop_display
    rm -rf "$work"
}

# Waits (up to $seconds of wall time) until the command succeeds; stops early
# when the process given as the first argument has ended.
wait_until() {
    watched=$1
    shift
    deadline=$(($(date +%s) + seconds))
    until "$@"; do
        kill -0 "$watched" 2>/dev/null || return 1
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# Listening sockets of one process, as /proc/net/unix names them.
sockets_of() {
    inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p')
    for inode in $inodes; do
        awk -v inode="$inode" '$7 == inode && $6 == "01" && NF == 8 { print $8 }' /proc/net/unix
    done
}

# What the machine showed about display $number: the socket folder, the lock
# files, which listening sockets name that display and which ones our server owns.
describe() {
    echo "Xvfb $server (alive: $(kill -0 "$server" 2>/dev/null && echo yes || echo no)) reported display :$number"
    echo "socket folder /tmp/.X11-unix:"
    ls -la --time-style=+%T.%N /tmp/.X11-unix 2>&1 | sed 's/^/  /'
    echo "lock files:"
    ls -la --time-style=+%T.%N /tmp/.X*-lock 2>/dev/null | sed 's/^/  /'
    echo "listening sockets for X$number: $(awk -v name="/tmp/.X11-unix/X$number" \
        '$8 == name || $8 == "@" name { printf "%s (inode %s) ", $8, $7 }' /proc/net/unix)"
    echo "sockets of our Xvfb: $(sockets_of "$server" | tr '\n' ' ')"
}

# The server answers as display $number: both its sockets are its own, the
# socket file exists, and a client reads the screen it was started with.
display_answers() {
    owned=$(sockets_of "$server")
    printf '%s\n' "$owned" | grep -qx "@/tmp/.X11-unix/X$number" || return 1
    printf '%s\n' "$owned" | grep -qx "/tmp/.X11-unix/X$number" || return 1
    [ -S "/tmp/.X11-unix/X$number" ] || return 1
    xdpyinfo -display ":$number" >"$work/xdpyinfo.log" 2>&1 || return 1
    grep -q "dimensions: *${screen%x*} pixels" "$work/xdpyinfo.log"
}

# Ready once openbox has announced itself on the root window.
openbox_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

display_reported() { read -r number <"$work/display" && [ -n "$number" ]; }

# Starts Xvfb and openbox on a display that answers; false (with the reason in
# $work/seen) when this server could not be used.
start_display() {
    number=
    : >"$work/display"
    : >"$work/xvfb.log"
    : >"$work/openbox.log"
    : >"$work/xdpyinfo.log"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    server=$!
    if ! wait_until "$server" display_reported; then
        echo "Xvfb did not report a display within $seconds s" >>"$work/seen"
        return 1
    fi
    if ! wait_until "$server" display_answers; then
        echo "display :$number did not answer as our server within $seconds s" >>"$work/seen"
        return 1
    fi
    DISPLAY=:$number
    export DISPLAY
    unset XAUTHORITY
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    manager=$!
    if ! wait_until "$manager" openbox_ready; then
        echo "openbox did not start on :$number within $seconds s" >>"$work/seen"
        return 1
    fi
}

# Everything one server showed, kept for the report.
record_attempt() {
    {
        describe
        for log in xvfb xdpyinfo openbox; do
            [ -s "$work/$log.log" ] && { echo "--- $log:"; cat "$work/$log.log"; }
        done
    } >>"$work/seen" 2>&1
}

attempt=1
while :; do
    echo "=== X server $attempt of $servers" >>"$work/seen"
    start_display && break
    record_attempt
    stop_display
    if [ "$attempt" -ge "$servers" ]; then
        echo "no usable X display after $servers servers; what each showed:" >&2
        cat "$work/seen" >&2
        finish
        exit 1
    fi
    attempt=$((attempt + 1))
done
if [ "$attempt" -gt 1 ]; then
    echo "display :$number answered after $attempt servers; the earlier ones showed:" >&2
    cat "$work/seen" >&2
fi

"$@"
status=$?
finish
exit "$status"
