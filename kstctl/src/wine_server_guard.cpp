#include "kst/ctl/wine_server_guard.hpp"

#include "kst/ctl/wine.hpp"
#include "kst/prefix.hpp"

namespace kst::ctl {
namespace {

CliFailure cleanup_failure(std::string_view message) {
    return CliFailure::make("launch_failed", message, exit_status::session);
}

Result<void, CliFailure> run_server_request(const Paths& paths, const std::filesystem::path& wineserver,
                                            const char* request) {
    WineCommand command = wine_command(paths, wineserver);
    command.arguments = {request};
    auto end = run_wine(command);
    if (!end) return fail(cleanup_failure(text::server_not_stopped));
    if (!end->succeeded()) return fail(cleanup_failure(text::server_cleanup_status));
    return {};
}

}  // namespace

Result<void, CliFailure> stop_wine_server(const Paths& paths, const std::filesystem::path& wineserver) {
    (void)run_server_request(paths, wineserver, "-k");
    return run_server_request(paths, wineserver, "-w");
}

WineServerGuard::~WineServerGuard() {
    if (!stopped_) (void)stop();
}

Result<void, CliFailure> WineServerGuard::stop() {
    if (auto stopped = stop_wine_server(paths_, wineserver_); !stopped) return stopped;
    if (auto hardened = harden_prefix(paths_.layout().prefix()); !hardened) {
        return fail(CliFailure::from(hardened.error()));
    }
    stopped_ = true;
    return {};
}

}  // namespace kst::ctl
