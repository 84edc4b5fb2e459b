/*
 * Settles which panel, service and escape probe belong together and hands them out as one record,
 * so a caller cannot pair a panel with the wrong service. A forced twin comes first, then the
 * answer of the host check, and the reason is added to the description.
 */
#include "real_wine_panel.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "fake_runtime.hpp"
#include "test_support.hpp"

namespace kst::test {
namespace {

RealWinePanel the_32bit_panel() {
    return {false,
            data_file("panels/valid.exe"),
            "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81",
            kstctl_path(),
            KST_ESCAPE_PROBE,
            "real Wine runs the 32-bit test panel (valid.exe) with kstctl"};
}

RealWinePanel the_x64_twin(std::string_view why) {
    return {true,
            data_file("panels/win64.exe"),
            "6ffe7fa9e374e21a071bd7a47dce35538d057d5832eaf161c2e59dd38c181c84",
            KSTCTL_X64_TEST_EXECUTABLE,
            KST_ESCAPE_PROBE_X64,
            "real Wine runs the 64-bit twin of the test panel (win64.exe) with kstctl-x64-test: " + std::string(why)};
}

RealWinePanel choose() {
    // Just the exact value "1" forces the twin, and it does so before the host is probed.
    if (const char* forced = std::getenv("KST_TEST_X64_TWIN"); forced && std::string_view(forced) == "1") {
        return the_x64_twin("KST_TEST_X64_TWIN=1 asks for it");
    }
    if (!host_runs_32bit(real_wine_runtime())) return the_x64_twin("this host cannot run 32-bit programs");
    RealWinePanel panel = the_32bit_panel();
    panel.description += ": this host runs 32-bit programs";
    return panel;
}

}  // namespace

const RealWinePanel& real_wine_panel() {
    // The static's initializer runs on the first call alone, so later calls get the same record
    // and print nothing.
    static const RealWinePanel chosen = [] {
        RealWinePanel panel = choose();
        std::cout << panel.description << std::endl;
        return panel;
    }();
    return chosen;
}

}  // namespace kst::test
