// "launch": runs one trusted panel under the managed runtime and supervises it
// to the end. The session lock is held while the panel runs and while the
// Wine server is stopped; the response is printed only after it is released.
//
// A warm launch makes the panel's Wine session ready first (server, services
// and desktop in the panel's own sandbox, display and prefix) while the user
// still decides, and starts the panel only when told to, so that opening it
// costs only the panel's own start. Until then nothing of the panel runs or
// is even staged, and the panel need not be trusted yet: it must be when it
// is opened. A prefix made for a panel that is then not trusted goes again.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/display_driver_watch.hpp"
#include "kst/ctl/launch_checks.hpp"
#include "kst/ctl/nested_display.hpp"
#include "kst/ctl/session_lock.hpp"
#include "kst/ctl/stop_signals.hpp"
#include "kst/ctl/window_notice.hpp"
#include "kst/ctl/wine.hpp"
#include "kst/ctl/wine_server_guard.hpp"
#include "kst/file_util.hpp"
#include "kst/platform/process.hpp"
#include "kst/prefix.hpp"
#include "kst/staging.hpp"

namespace kst::ctl {
namespace {

constexpr int poll_interval_ms = 100;
// A warm session nobody opens ends after this long.
constexpr auto warm_session_lifetime = std::chrono::seconds(60);
// Longer lines than this on a warm launch's input are no request of ours.
constexpr std::size_t longest_request_line = 64;

// What Wine's command interpreter runs in a warm session: a program of the
// runtime that makes a window (which brings up the desktop and its display
// driver), then the one line it reads from its input, the staged panel's
// quoted Windows path, as the last command, so that the interpreter ends
// with the panel's exit status.
constexpr const char* warm_session_script =
    "rundll32.exe user32.dll,GetDesktopWindow & set /p KST_PANEL= & !KST_PANEL!";

struct PanelOutcome {
    // A warm session that ended before the panel was opened in it.
    bool never_opened = false;
    bool closed_on_request = false;
    ProcessEnd end;
    // Wine reported that no display driver could be loaded.
    bool display_driver_failed = false;

    // A failed start worth one more try: the panel never had a window.
    bool failed_without_display() const {
        return !never_opened && !closed_on_request && !end.succeeded() && display_driver_failed;
    }
};

// Stages the panel and answers its Windows path once the panel may start.
using PanelHandOver = std::function<Result<std::string, CliFailure>()>;

// Whether `fd` has something to read (or its end) right now.
bool readable_now(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready = -1;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Waits in a warm session for the line that opens the panel: true once it
// came; false when the session is to end instead (the end of input, another
// line, a quiet minute, a stop request, the user's display gone).
Result<bool, CliFailure> await_open_request(WineProcess& session, int requests_fd, const StopSignals& signals,
                                            std::optional<DisplayDriverWatch>& watch,
                                            std::optional<NestedDisplay>& display) {
    const auto deadline = std::chrono::steady_clock::now() + warm_session_lifetime;
    std::string line;
    for (;;) {
        if (signals.stop_requested() || (display && display->close_requested())) return false;
        auto polled = session.poll();
        if (!polled) return fail(CliFailure::make(text::panel_status_unreadable));
        // The session ended on its own before the panel could start in it.
        if (*polled) return fail(CliFailure::make(text::wine_not_started));
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (display) {
            display->pump(poll_interval_ms, requests_fd);
        } else {
            pollfd entry{requests_fd, POLLIN, 0};
            (void)::poll(&entry, 1, poll_interval_ms);
        }
        if (watch) watch->drain(0);
        if (!readable_now(requests_fd)) continue;
        char buffer[longest_request_line];
        const ssize_t count = ::read(requests_fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) return false;
        line.append(buffer, static_cast<std::size_t>(count));
        const std::size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line == contract::option::warm_open_line;
        }
        if (line.size() > longest_request_line) return false;
    }
}

// Hands the staged panel to the warm session's interpreter, which waits for
// exactly one line. The path is the service's own (a digest below drive C),
// checked once more to hold nothing the interpreter would read as syntax.
Result<void, CliFailure> start_in_warm_session(platform::UniqueFd request, const std::string& windows_path) {
    const bool plain = windows_path.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789:\\._-") == std::string::npos;
    const std::string line = "\"" + windows_path + "\"\r\n";
    if (!plain || !write_all(request.get(), line)) return fail(CliFailure::make(text::wine_not_started));
    return {};
}

// Looks at the child every 100 ms, and at what Wine reports and the panel's
// display meanwhile; a stop request, or the user closing the panel's window,
// kills it (only the direct child: the server stop that follows ends every
// other Wine process). The notice goes out once the panel's window is on
// screen; without a display of its own nothing tells when that is, so then
// as soon as the panel runs.
Result<PanelOutcome, CliFailure> supervise(WineProcess& child, const StopSignals& signals,
                                           std::optional<DisplayDriverWatch>& watch,
                                           std::optional<NestedDisplay>& display, WindowNotice& notice) {
    const auto outcome = [&watch](bool closed_on_request, const ProcessEnd& end) {
        // What the panel wrote before it ended is in the pipe by now.
        if (watch) watch->drain(0);
        return PanelOutcome{false, closed_on_request, end, watch && watch->driver_failed()};
    };
    for (;;) {
        if (signals.stop_requested() || (display && display->close_requested())) {
            child.kill();
            auto end = child.wait();
            if (!end) return fail(CliFailure::make(text::panel_not_stopped));
            return outcome(true, *end);
        }
        auto polled = child.poll();
        if (!polled) return fail(CliFailure::make(text::panel_status_unreadable));
        if (*polled) return outcome(false, **polled);
        if (display) {
            display->pump(poll_interval_ms, watch ? watch->fd() : -1);
            if (watch) watch->drain(0);
        } else if (watch) {
            watch->drain(poll_interval_ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_interval_ms));
        }
        if (!display || display->shown()) notice.announce();
    }
}

// Starts the staged panel, supervises it to its end and stops the Wine server.
// With `warm_requests`, the session starts first and the panel only once the
// line that opens it arrives there; `hand_over` stages it then. In the sandbox
// the panel draws on `display`, begun by the caller.
Result<PanelOutcome, CliFailure> run_panel(const Paths& paths, const VerifiedRuntime& runtime,
                                           const std::filesystem::path& prefix, const PanelHandOver& hand_over,
                                           std::optional<int> warm_requests, std::optional<NestedDisplay> display,
                                           SandboxNetwork network, const StopSignals& signals, WindowNotice& notice) {
    // A panel started on its own is staged before any Wine runs.
    std::optional<std::string> staged;
    if (!warm_requests) {
        auto handed_over = hand_over();
        if (!handed_over) return fail(handed_over.error());
        staged = std::move(*handed_over);
    }
    // From here on every way out stops the Wine server: explicitly below, or
    // through the guard when the command fails.
    WineServerGuard guard(paths, prefix, runtime.wineserver_path);

    auto watch = DisplayDriverWatch::open();
    WineCommand wine = wine_command(paths, prefix, runtime.wine_path,
                                    watch ? WineDiagnostics::display_driver_errors : WineDiagnostics::none);
    std::optional<platform::Pipe> panel_request;
    if (warm_requests) {
        panel_request = platform::make_pipe();
        if (!panel_request) return fail(CliFailure::make(text::wine_not_started));
        wine.arguments = {"cmd.exe", "/v:on", "/c", warm_session_script};
    } else {
        wine.arguments = {*staged};
    }
    // In the sandbox the panel draws on a display of its own.
    if (wine.sandbox) {
        if (!display) return fail(CliFailure::make(text::nested_display_unavailable));
        if (auto ready = display->await_ready(); !ready) return fail(ready.error());
        wine.sandbox->display = display->sandbox_display();
        wine.sandbox->network = network;
        wine.environment.push_back(display->display_variable());
        wine.environment.push_back(display->authority_variable());
    }
    auto child =
        WineProcess::start(wine, watch ? watch->child_end() : -1, panel_request ? panel_request->read_end.get() : -1);
    if (!child) return fail(CliFailure::make(text::wine_not_started));
    if (watch) watch->child_started();

    if (warm_requests) {
        panel_request->read_end.reset();
        // The session's interpreter, and the sandbox with it, end before the server stops.
        const auto end_session = [&child] {
            child->kill();
            (void)child->wait();
        };
        auto opened = await_open_request(*child, *warm_requests, signals, watch, display);
        if (!opened || !*opened) end_session();
        if (!opened) return fail(opened.error());
        if (!*opened) {
            display.reset();
            if (auto stopped = guard.stop(); !stopped) return fail(stopped.error());
            PanelOutcome outcome;
            outcome.never_opened = true;
            return outcome;
        }
        auto handed_over = hand_over();
        if (handed_over) {
            if (auto started = start_in_warm_session(std::move(panel_request->write_end), *handed_over); !started) {
                handed_over = fail(started.error());
            }
        }
        if (!handed_over) {
            end_session();
            return fail(handed_over.error());
        }
    }
    if (display) display->mark_panel_started();

    auto outcome = supervise(*child, signals, watch, display, notice);
    if (!outcome) return fail(outcome.error());
    // The panel has ended: its window leaves the desktop now, not after the
    // server stop.
    display.reset();

    if (auto stopped = guard.stop(); !stopped) return fail(stopped.error());
    return outcome;
}

// Ends whatever Wine an earlier run left. In the sandbox every Wine process
// ends with the service that started it, so only the panel's own prefix is
// asked; without it a killed service may have left a panel running in any
// prefix, and each one is asked.
Result<void, CliFailure> stop_leftover_wine(const Paths& paths, const VerifiedRuntime& runtime,
                                            const std::filesystem::path& prefix) {
    std::vector<std::filesystem::path> prefixes = {prefix};
    if (!paths.sandbox) {
        std::error_code error;
        std::filesystem::directory_iterator entries(paths.layout().prefixes(), error);
        for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            if (entries->path() != prefix && !entries->is_symlink(error)) prefixes.push_back(entries->path());
        }
    }
    for (const std::filesystem::path& each : prefixes) {
        std::error_code error;
        if (!std::filesystem::is_directory(each, error)) continue;
        if (auto stopped = stop_wine_server(paths, each, runtime.wineserver_path); !stopped) return stopped;
    }
    return {};
}

// The panel's window is called by its product name, as the user knows it;
// a panel without one by its file name.
std::string panel_window_title(const PanelInspection& inspection) {
    if (inspection.version.product_name && !inspection.version.product_name->empty()) {
        return *inspection.version.product_name;
    }
    return inspection.display_name;
}

}  // namespace

CommandResult run_launch(const Paths& paths, const LaunchCommand& command) {
    if (!command.wait) return fail(CliFailure::make(text::wait_required));
    WindowNotice notice;
    if (command.ready_fd) {
        auto adopted = WindowNotice::adopt(*command.ready_fd);
        if (!adopted) return fail(adopted.error());
        notice = std::move(*adopted);
    }

    // A warm launch needs the trust only when the panel is opened.
    auto checked = check_panel(paths, command.path, std::nullopt, text::launch_trust_required,
                               command.warm ? TrustCheck::when_opened : TrustCheck::now);
    if (!checked) return fail(checked.error());
    const std::string& sha256 = checked->inspection.sha256;
    const VerifiedRuntime& runtime = checked->runtime;
    // Without a display the panel could only fail: refused before anything changes.
    if (auto display = require_display(paths); !display) return fail(display.error());
    if (auto created = create_state_directories(paths); !created) return fail(created.error());
    // Nor on a host without 32-bit support; the check runs the runtime's
    // 32-bit loader for its version only, no Windows code. The 64-bit twin
    // of a test panel (accepted by the test build only) needs none.
    if (checked->inspection.architecture == PanelArchitecture::i386) {
        if (auto supported = require_32bit_support(paths, runtime); !supported) return fail(supported.error());
    }

    // Declared in release order reversed: the child handle goes first, the lock last.
    auto lock = SessionLock::acquire(paths.layout().session_lock());
    if (!lock) return fail(lock.error());

    // The panel's own display comes up while the rest is made ready: one
    // begun for each start of the panel.
    const std::string title = panel_window_title(checked->inspection);
    const auto begin_display = [&]() -> Result<std::optional<NestedDisplay>, CliFailure> {
        if (!paths.sandbox) return std::optional<NestedDisplay>{};
        auto begun = NestedDisplay::begin(paths, title);
        if (!begun) return fail(begun.error());
        return std::optional<NestedDisplay>(std::move(*begun));
    };
    auto display = begin_display();
    if (!display) return fail(display.error());

    // Whatever Wine an earlier run left ends before anything else happens.
    if (auto stopped = stop_leftover_wine(paths, runtime, paths.layout().panel_prefix(sha256)); !stopped) {
        return fail(stopped.error());
    }
    std::error_code error;
    const bool prefix_existed = std::filesystem::exists(paths.layout().panel_prefix(sha256), error);
    auto prefix = prepare_panel_prefix(paths, runtime, sha256);
    if (!prefix) return fail(prefix.error());
    // A prefix made for a warm session goes again unless its panel is trusted
    // by the time the session ends.
    const auto remove_untrusted_prefix = [&] {
        if (prefix_existed || panel_trusted(paths, checked->inspection)) return;
        auto prefixes = lock_directory(paths.layout().prefixes());
        std::error_code ignored;
        if (prefixes) std::filesystem::remove_all(*prefix, ignored);
    };

    const PanelHandOver hand_over = [&]() -> Result<std::string, CliFailure> {
        if (!panel_trusted(paths, checked->inspection)) {
            return fail(trust_required(text::launch_trust_required, checked->inspection));
        }
        auto staged = stage_checked_panel(paths, command.path, sha256);
        if (!staged) return fail(staged.error());
        if (auto verified = verify_staged_panel(staged->staged_path, sha256); !verified) {
            return fail(CliFailure::from(verified.error()));
        }
        return paths.layout().staged_panel_windows_path(sha256);
    };

    // Until this point the termination signals end the process the default way.
    auto signals = StopSignals::install();
    if (!signals) return fail(CliFailure::make(text::handler_not_installed));

    const SandboxNetwork network = command.allow_internet ? SandboxNetwork::internet : SandboxNetwork::local_only;
    const std::optional<int> warm_requests = command.warm ? std::optional<int>(STDIN_FILENO) : std::nullopt;
    auto outcome =
        run_panel(paths, runtime, *prefix, hand_over, warm_requests, std::move(*display), network, **signals, notice);
    // Once more on a fresh server when Wine's desktop could not bring up its
    // display driver: that start never showed the panel, and the next one does.
    if (outcome && outcome->failed_without_display()) {
        auto fresh_display = begin_display();
        if (!fresh_display) return fail(fresh_display.error());
        outcome = run_panel(paths, runtime, *prefix, hand_over, std::nullopt, std::move(*fresh_display), network,
                            **signals, notice);
    }
    if (command.warm) remove_untrusted_prefix();
    if (!outcome) return fail(outcome.error());

    if (outcome->never_opened) {
        Data data = {{"provider_version", runtime.provider_version}, {"sha256", sha256}};
        return Response::success(contract::command::launch, text::warm_session_ended, std::move(data));
    }
    if (outcome->closed_on_request) {
        Data data = {{"provider_version", runtime.provider_version}, {"sha256", sha256}};
        return Response::success(contract::command::launch, text::panel_closed, std::move(data));
    }
    if (outcome->end.succeeded()) {
        Data data = {{"exit_code", 0}, {"provider_version", runtime.provider_version}, {"sha256", sha256}};
        return Response::success(contract::command::launch, text::panel_exited, std::move(data));
    }
    Data exit_code = outcome->end.exit_status ? Data(*outcome->end.exit_status) : Data(nullptr);
    return fail(CliFailure::with_data(CliFailure::make(text::panel_exit_failed), Data{{"exit_code", exit_code}}));
}

}  // namespace kst::ctl
