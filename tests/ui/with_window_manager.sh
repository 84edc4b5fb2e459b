#!/bin/sh
# Runs a command on the current X display with openbox managing its windows,
# as on a desktop: windows are placed, framed and activated by a window
# manager. Used inside xvfb-run; openbox is stopped afterwards.
openbox --sm-disable >/dev/null 2>&1 &
manager=$!
# Ready once openbox has announced itself on the root window.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ]; then
        echo "openbox did not start" >&2
        kill "$manager" 2>/dev/null
        exit 1
    fi
    sleep 0.05
done
"$@"
status=$?
kill "$manager" 2>/dev/null
wait "$manager" 2>/dev/null
exit "$status"
