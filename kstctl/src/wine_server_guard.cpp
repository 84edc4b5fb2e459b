#include "kst/ctl/wine_server_guard.hpp"

#include "kst/ctl/wine.hpp"
#include "kst/prefix.hpp"

namespace kst::ctl {
namespace {

Result<void, CliFailure> run_server_request(const Paths& paths, const std::filesystem::path& prefix,
                                            const std::filesystem::path& wineserver, const char* request) {
    WineCommand command = wine_command(paths, prefix, wineserver);
    command.arguments = {request};
    auto end = run_wine(command);
    if (!end) return fail(CliFailure::make(text::server_not_stopped));
    if (!end->succeeded()) return fail(CliFailure::make(text::server_cleanup_status));
    return {};
}

// Empties the folder every Wine program sees as /tmp. Only called once no
// Wine program runs, so nothing in it can change meanwhile; links are removed,
// never followed.
Result<void, CliFailure> empty_temporary_directory(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return {};
        return fail(CliFailure::make(text::temporary_files_not_removed));
    }
    for (const auto& entry : entries) {
        if (std::filesystem::remove_all(entry.path(), error); error) {
            return fail(CliFailure::make(text::temporary_files_not_removed));
        }
    }
    return {};
}

}  // namespace

Result<void, CliFailure> stop_wine_server(const Paths& paths, const std::filesystem::path& prefix,
                                          const std::filesystem::path& wineserver) {
    (void)run_server_request(paths, prefix, wineserver, "-k");
    if (auto stopped = run_server_request(paths, prefix, wineserver, "-w"); !stopped) return stopped;
    // What one session left in /tmp never reaches the next.
    return empty_temporary_directory(paths.layout().temporary_directory());
}

WineServerGuard::~WineServerGuard() {
    if (!stopped_) (void)stop();
}

Result<void, CliFailure> WineServerGuard::stop() {
    if (auto stopped = stop_wine_server(paths_, prefix_, wineserver_); !stopped) return stopped;
    if (auto hardened = harden_prefix(prefix_); !hardened) {
        return fail(CliFailure::from(hardened.error()));
    }
    stopped_ = true;
    return {};
}

}  // namespace kst::ctl
