#pragma once

// Which panel the real-Wine tests run, and with which service. Where the host
// runs 32-bit programs: the 32-bit test panel with kstctl, as users run it.
// Where it cannot (a kernel without 32-bit emulation): the panel's 64-bit
// twin, built from the same source with the same version resource and window,
// with kstctl-x64-test, the test build of the service whose identity policy
// also accepts that twin. So no real-Wine test skips for want of 32-bit
// support. The bench scripts take the same choice from real-wine-panel.sh.

#include <filesystem>
#include <string>

namespace kst::test {

struct RealWinePanel {
    bool twin = false;                   // the 64-bit twin with kstctl-x64-test
    std::filesystem::path panel;         // tests/data/panels/valid.exe or win64.exe
    std::string sha256;                  // the panel's digest
    std::filesystem::path service;       // kstctl or kstctl-x64-test
    std::filesystem::path escape_probe;  // the escape probe built for the same processor
    std::string description;             // which, and why, for the test's output
};

// Decided once per process by asking the real runtime's 32-bit loader for its
// version (host_runs_32bit); the first call prints the description. With
// KST_TEST_X64_TWIN=1 in the environment the twin runs on any host, so that a
// host with 32-bit support can try what one without it runs.
const RealWinePanel& real_wine_panel();

}  // namespace kst::test
