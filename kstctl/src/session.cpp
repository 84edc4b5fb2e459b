// "session": tells whether a panel session holds the session lock, for
// example one left running when the desktop application quit, and with
// "--close" ends it. Ending means asking the launch run that holds the lock
// to stop, as the application's "Close Panel" does: it ends its panel, stops
// the Wine server inside its own sandbox, hardens the prefix and releases the
// lock, which this command waits for.
#include <signal.h>

#include <chrono>
#include <thread>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/panel_clipboard.hpp"
#include "kst/ctl/session_lock.hpp"
#include "kst/file_util.hpp"
#include "kst/utf8.hpp"

namespace kst::ctl {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(100);
// The supervising run polls every 100 ms and then stops the server and
// hardens the prefix; this leaves it ample time.
constexpr auto close_timeout = std::chrono::seconds(30);

// True while another process holds the lock. A state root without a lock
// file has never run a panel: it is left untouched.
Result<bool, CliFailure> session_active(const Paths& paths) {
    const std::filesystem::path lock_path = paths.layout().session_lock();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(lock_path, error))) return false;
    auto lock = SessionLock::acquire(lock_path);
    if (lock) return false;
    if (lock.error().code == "panel_already_running") return true;
    return fail(lock.error());
}

CommandResult paste_text(const Paths& paths) {
    std::string text;
    if (!read_up_to(STDIN_FILENO, panel_text_limit + 1, text) || text.size() > panel_text_limit || !valid_utf8(text)) {
        return fail(CliFailure::make(text::paste_text_invalid));
    }
    if (auto given = give_panel_text(paths, text); !given) return fail(given.error());
    return Response::success(contract::command::session, text::panel_text_pasted, nullptr);
}

CommandResult copy_text(const Paths& paths) {
    auto taken = take_panel_text(paths);
    if (!taken) return fail(taken.error());
    if (!*taken) return Response::success(contract::command::session, text::panel_clipboard_empty, nullptr);
    Data data;
    try {
        data = {{"text", **taken}};
    } catch (...) {
        return fail(CliFailure::make(text::response_not_encoded));
    }
    return Response::success(contract::command::session, text::panel_text_copied, std::move(data));
}

}  // namespace

CommandResult run_session(const Paths& paths, const SessionCommand& command) {
    if (command.paste_text) return paste_text(paths);
    if (command.copy_text) return copy_text(paths);
    auto active = session_active(paths);
    if (!active) return fail(active.error());
    if (!*active) return Response::success(contract::command::session, text::session_idle, nullptr);
    if (!command.close) return Response::success(contract::command::session, text::session_active, nullptr);

    const auto holder = session_lock_holder(paths.layout().session_lock());
    if (!holder || ::kill(*holder, SIGTERM) != 0) {
        return fail(CliFailure::make(text::session_not_asked));
    }

    const auto deadline = std::chrono::steady_clock::now() + close_timeout;
    for (;;) {
        active = session_active(paths);
        if (!active) return fail(active.error());
        if (!*active) {
            return Response::success(contract::command::session, text::session_closed, nullptr);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(CliFailure::make(text::session_not_ended));
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace kst::ctl
