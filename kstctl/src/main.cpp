#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "kst/ctl/commands.hpp"
#include "kst/identity_policy.hpp"

int main(int argc, char** argv) {
    // A reader that went away (the desktop app quit while a panel ran) must not
    // kill the service before it has cleaned up; a failed write is ignored.
    std::signal(SIGPIPE, SIG_IGN);
#ifdef KST_X64_TEST_SERVICE
    // kstctl-x64-test, built for the tests only: it also runs the 64-bit twin
    // of a test panel, on hosts that cannot run the 32-bit one.
    kst::accept_x64_test_panels();
#endif
    try {
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return kst::ctl::run_main(arguments);
    } catch (...) {
        // Only allocation failure can get here; end without a word on stderr.
        std::abort();
    }
}
