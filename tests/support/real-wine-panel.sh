# Which panel real Wine runs on this host, and with which service: the shell
# side of real_wine_panel.hpp, for the benchmarks. Where the host runs 32-bit
# programs, the 32-bit test panel with kstctl, as users run it; where it
# cannot, the panel's 64-bit twin (same source, version resource and window)
# with kstctl-x64-test, the test build of the service that accepts it.
#
#   source tests/support/real-wine-panel.sh
#   choose_real_wine_panel BUILD-FOLDER WINE-TREE [TEST-BUILD-FOLDER]
#
# sets real_wine_twin (0 or 1), real_wine_panel (the test panel),
# real_wine_service and real_wine_probe (the escape probe of a build with
# tests), and prints which it chose. The twin's service and probe come from
# TEST-BUILD-FOLDER when given (a build without tests has neither). KST_TEST_X64_TWIN=1 chooses the twin on
# any host.
choose_real_wine_panel() {
  local build=$1 tree=$2 test_build=${3:-$1} panels why="this host cannot run 32-bit programs"
  panels=$(cd "$(dirname "${BASH_SOURCE[0]}")/../data/panels" && pwd)
  [[ ${KST_TEST_X64_TWIN:-} == 1 ]] && why="KST_TEST_X64_TWIN=1 asks for it"
  if [[ ${KST_TEST_X64_TWIN:-} != 1 ]] && "$tree/bin/wine32" --version >/dev/null 2>&1; then
    real_wine_twin=0
    real_wine_panel=$panels/valid.exe
    real_wine_service=$build/kstctl/kstctl
    real_wine_probe=$build/tests/escape_probe.exe
    echo "real Wine runs the 32-bit test panel (valid.exe) with kstctl: this host runs 32-bit programs"
  else
    real_wine_twin=1
    real_wine_panel=$panels/win64.exe
    real_wine_service=$test_build/kstctl/kstctl-x64-test
    real_wine_probe=$test_build/tests/escape_probe_x64.exe
    echo "real Wine runs the 64-bit twin of the test panel (win64.exe) with kstctl-x64-test: $why"
  fi
}
