// "launch": runs one trusted panel under the managed runtime and supervises it
// to the end. The session lock is held while the panel runs and while the
// Wine server is stopped; the response is printed only after it is released.
#include <chrono>
#include <thread>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/launch_checks.hpp"
#include "kst/ctl/session_lock.hpp"
#include "kst/ctl/stop_signals.hpp"
#include "kst/ctl/wine.hpp"
#include "kst/ctl/wine_server_guard.hpp"
#include "kst/prefix.hpp"
#include "kst/staging.hpp"

namespace kst::ctl {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(100);

CliFailure session_failure(std::string_view message) {
    return CliFailure::make("launch_failed", message, exit_status::session);
}

// The staged copy as Windows programs see it through drive C of the prefix.
std::string windows_path(std::string_view sha256) {
    return "C:\\HarlunePanels\\" + std::string(sha256) + "\\panel.exe";
}

struct PanelOutcome {
    bool closed_on_request = false;
    ProcessEnd end;
};

// Polls the child every 100 ms; a stop request kills it (only the direct
// child: the server stop that follows ends every other Wine process).
Result<PanelOutcome, CliFailure> supervise(WineProcess& child, const StopSignals& signals) {
    for (;;) {
        if (signals.stop_requested()) {
            child.kill();
            auto end = child.wait();
            if (!end) return fail(session_failure(text::panel_not_stopped));
            return PanelOutcome{true, *end};
        }
        auto polled = child.poll();
        if (!polled) return fail(session_failure(text::panel_status_unreadable));
        if (*polled) return PanelOutcome{false, **polled};
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace

CommandResult run_launch(const Paths& paths, const LaunchCommand& command) {
    if (!command.wait) return fail(CliFailure::make("wait_required", text::wait_required, exit_status::usage));

    auto inspected = inspect_panel(command.path);
    if (!inspected) return fail(CliFailure::from(inspected.error()));
    std::optional<PanelInspection> inspection = std::move(*inspected);

    auto store = load_trust_store(paths.state_root / "trust/trusted-panels.json");
    if (!store) return fail(CliFailure::from(store.error()));
    if (!is_trusted(*store, *inspection)) return fail(trust_required(text::launch_trust_required, *inspection));

    auto runtime = verify_managed_runtime(paths);
    if (!runtime) return fail(runtime.error());
    // Without a display the panel could only fail: refused before anything changes.
    if (auto display = require_display(paths); !display) return fail(display.error());
    // Nor on a host without 32-bit support; the check runs the runtime's
    // 32-bit loader for its version only, no Windows code.
    if (auto supported = require_32bit_support(paths, *runtime); !supported) return fail(supported.error());

    // Declared in release order reversed: the child handle goes first, the lock last.
    auto lock = SessionLock::acquire(paths.state_root / "state/session.lock");
    if (!lock) return fail(lock.error());

    // Whatever Wine an earlier run left ends before anything else happens.
    if (auto stopped = stop_wine_server(paths, runtime->wineserver_path); !stopped) return fail(stopped.error());
    if (auto hardened = harden_prefix(paths.state_root / "prefix"); !hardened) {
        return fail(CliFailure::from(hardened.error()));
    }

    auto staged = stage_panel(command.path, Paths::panels(paths.state_root));
    if (!staged) return fail(CliFailure::from(staged.error()));
    if (staged->inspection.sha256 != inspection->sha256) {
        return fail(CliFailure::make("source_changed", text::source_changed, exit_status::panel));
    }
    if (auto verified = verify_staged_panel(staged->staged_path, inspection->sha256); !verified) {
        return fail(CliFailure::from(verified.error()));
    }
    const std::string sha256 = inspection->sha256;
    inspection.reset();

    // From here on every way out stops the Wine server: explicitly below, or
    // through the guard when the command fails.
    WineServerGuard guard(paths, runtime->wineserver_path);

    // Until this point the termination signals end the process the default way.
    auto signals = StopSignals::install();
    if (!signals) return fail(session_failure(text::handler_not_installed));

    WineCommand wine = wine_command(paths, runtime->wine_path);
    wine.arguments = {windows_path(sha256)};
    auto child = WineProcess::start(wine);
    if (!child) return fail(session_failure(text::wine_not_started));

    auto outcome = supervise(*child, **signals);
    if (!outcome) return fail(outcome.error());

    if (auto stopped = guard.stop(); !stopped) return fail(stopped.error());

    if (outcome->closed_on_request) {
        Data data = {{"provider_version", runtime->provider_version}, {"sha256", sha256}};
        return Response::success("launch", "panel_closed", text::panel_closed, std::move(data));
    }
    if (outcome->end.succeeded()) {
        Data data = {{"exit_code", 0}, {"provider_version", runtime->provider_version}, {"sha256", sha256}};
        return Response::success("launch", "panel_exited", text::panel_exited, std::move(data));
    }
    Data exit_code = outcome->end.exit_status ? Data(*outcome->end.exit_status) : Data(nullptr);
    return fail(CliFailure::with_data(CliFailure::make("panel_exit_failed", text::panel_exit_failed, exit_status::session),
                                      Data{{"exit_code", exit_code}}));
}

}  // namespace kst::ctl
