#include "kst/ctl/wineboot.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kst/ctl/wine.hpp"

namespace kst::ctl {
namespace {

// How often a running task is looked at for its end or a stop request.
constexpr auto poll_interval = std::chrono::milliseconds(25);

bool starts_with(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

}  // namespace

Result<void, CliFailure> run_wineboot(const Paths& paths, const VerifiedRuntime& runtime,
                                      const std::filesystem::path& prefix, WinebootTask task,
                                      const StopSignals& signals) {
    WineCommand command = wine_command(paths, prefix, runtime.wine_path);
    command.arguments = {"wineboot", task == WinebootTask::init ? "--init" : "--update"};
    // In the sandbox there is no display anyway.
    std::erase_if(command.environment, [](const std::string& variable) {
        return starts_with(variable, "DISPLAY=") || starts_with(variable, "XAUTHORITY=");
    });
    auto child = WineProcess::start(command);
    if (!child) return fail(CliFailure::make(text::prefix_init_failed));
    for (;;) {
        if (signals.stop_requested()) {
            // The sandbox takes every Wine process of the run with it.
            child->kill();
            (void)child->wait();
            return fail(CliFailure::make(text::setup_stopped));
        }
        auto end = child->poll();
        if (!end) return fail(CliFailure::make(text::prefix_init_failed));
        if (*end) {
            if (!(*end)->succeeded()) return fail(CliFailure::make(text::prefix_init_status));
            return {};
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace kst::ctl
