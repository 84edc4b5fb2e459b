#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "kst/ctl/commands.hpp"

int main(int argc, char** argv) {
    // A reader that went away (the desktop app quit while a panel ran) must not
    // kill the service before it has cleaned up; a failed write is ignored.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return kst::ctl::run_main(arguments);
    } catch (...) {
        // Only allocation failure can get here; end without a word on stderr.
        std::abort();
    }
}
