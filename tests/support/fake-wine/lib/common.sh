# Shared by the fake Wine programs. They run with the cleared environment the
# launcher gives Wine, so everything they need is derived from WINEPREFIX and
# HOME; they run in the same sandbox as Wine, which shows only these folders:
#   $WINEPREFIX                  = <state root>/prefix
#   $HOME/fake-wine/             = <state root>/state/sandbox-home/fake-wine,
#                                  the control folder a test prepares (optional)
# Control files (each optional, read on every run):
#   panel.mode            "exit N", "sleep" (the default), "window" (a window on
#                         its display until closed), "signal NAME" or "persist"
#                         (leaves drive_c/left-by-panel.txt in its prefix, tries
#                         to change a file of Wine's system folder and records
#                         the outcome in panel.system-folder, then exits 0)
#   panel.driver-failures how many of the next panel runs fail the way Wine does
#                         when its display driver cannot be loaded (exit 1)
#   wineboot.status       exit status of "wine wineboot --init"; non-zero skips the work
#   wineboot.hook         an executable run by "wine wineboot --init" before its work
#   wineboot-update.status  exit status of "wine wineboot --update"; non-zero skips the work
#   wineboot-update.hook  an executable run by "wine wineboot --update" before its work
#   wineserver-k.status   exit status of "wineserver -k"; non-zero skips the work
#   wineserver-w.status   exit status of "wineserver -w"; non-zero skips the work
#   wine32.status         exit status of the 32-bit loader's "--version" (a host
#                         that cannot run 32-bit programs)
# Records written there when the folder exists:
#   calls.log             one line per invocation: program and arguments
#   panel.argv            the panel run's arguments, one per line
#   panel.env             the panel run's initial environment, one variable per line
#   panel.fds             the panel run's open descriptors as "ls -l" lists them
#   panel.signals         the panel run's blocked and ignored signal masks
#   panel.started         the panel run's start time, nanoseconds since the epoch
#   panel.ended           when an "exit" panel run ends, nanoseconds since the epoch
#   warm.started          when a warm session's interpreter started, nanoseconds
#                         since the epoch (it then waits for the panel's path)
# Panel processes register in <prefix>/.fake-wine-processes so that
# "wineserver -k" can end them and "wineserver -w" can wait for them.

fake_prefix=${WINEPREFIX:?WINEPREFIX is not set}
fake_prefix=${fake_prefix%/}
fake_control=${HOME:?HOME is not set}/fake-wine
fake_registry=$fake_prefix/.fake-wine-processes

# Reads a control file's first line, or prints the given default.
fake_setting() {
    if [ -r "$fake_control/$1" ]; then
        head -n 1 "$fake_control/$1"
    else
        printf '%s\n' "$2"
    fi
}

fake_record_call() {
    [ -d "$fake_control" ] || return 0
    printf '%s\n' "$*" >>"$fake_control/calls.log"
}

# The start time of a process in clock ticks (field 22 of /proc/PID/stat);
# together with the process id it names one process even if the id is reused.
fake_start_time() {
    stat_line=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    rest=${stat_line##*) }
    set -- $rest
    shift 19
    printf '%s\n' "$1"
}

# True while the registered process still runs (a zombie counts as ended).
fake_alive() {
    pid=$1 started=$2
    stat_line=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    rest=${stat_line##*) }
    case $rest in Z*|X*) return 1 ;; esac
    [ "$(fake_start_time "$pid")" = "$started" ]
}
