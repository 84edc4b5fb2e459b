#pragma once

// The panel's own X display: a nested X server (Xephyr) shown in one window
// of the user's desktop, so that a panel sees no other program's windows,
// keyboard or clipboard. The service starts it for one panel session,
// outside the sandbox and as a client of the user's display:
//
// - the server listens only on a socket in the session's own folder
//   ("state/display/x11", inside the private state folder); no TCP, no
//   abstract socket. It runs in a mount namespace of its own (bubblewrap)
//   where that folder is /tmp/.X11-unix, and dies with the service;
// - it accepts only a cookie of its own, held by "state/display/authority"
//   as the only entry (for any host and display number);
// - it draws into a window the service creates on the user's display: titled
//   with the panel's product name, of the class the application activates,
//   shown only once the panel's window exists and sized to it. Closing that
//   window asks the service to close the panel, as "Close Panel" does.
//
// The sandbox binds the socket and the authority file (sandbox.hpp); the
// user's display never reaches it.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kst/ctl/panel_clipboard.hpp"
#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

// Debian's nested X server, at its fixed path; never searched on PATH.
inline constexpr const char* nested_server_path = "/usr/bin/Xephyr";

class NestedDisplay {
public:
    // Clears what an earlier session left in the display folder, then starts
    // the server without waiting for it: it comes up while the caller does
    // other work, and await_ready() says when it accepts clients. Needs the
    // user's display and the sandbox program. Fails with "display_unavailable".
    static Result<NestedDisplay, CliFailure> begin(const Paths& paths, const std::string& title);
    // Waits until the server accepts clients and connects to it, once;
    // nothing of the display may be used before. Fails with "display_unavailable".
    Result<void, CliFailure> await_ready();

    NestedDisplay(NestedDisplay&& other) noexcept;
    NestedDisplay& operator=(NestedDisplay&&) = delete;
    NestedDisplay(const NestedDisplay&) = delete;
    NestedDisplay& operator=(const NestedDisplay&) = delete;
    // Ends the server, takes its window off the desktop, empties the folder.
    ~NestedDisplay();

    // What the sandbox binds, and DISPLAY and XAUTHORITY inside it.
    const SandboxDisplay& sandbox_display() const;
    std::string display_variable() const;
    std::string authority_variable() const;

    // Waits up to `timeout_ms` for news from either display and handles it:
    // the panel's top-level window appearing or changing size, a close
    // request from the user's desktop, a request for the clipboard's text.
    // Then takes text offered for the panel's clipboard (panel_clipboard.hpp).
    // `other_fd`, when not negative, ends the wait too when it becomes readable.
    void pump(int timeout_ms, int other_fd = -1);
    // The user closed the window, or the user's display went away.
    bool close_requested() const;
    // Whether the window is on the desktop (the panel's window was seen).
    bool shown() const;
    // Marks the display as the started panel's. Until then (a warm session
    // waiting to be opened) nothing on it is a panel's.
    void mark_panel_started();
    // The server's process (the sandbox program around it).
    pid_t server_pid() const;

private:
    struct State;
    explicit NestedDisplay(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether the session that runs now has its own display with no panel
// started on it yet: a warm session waiting to be opened.
bool display_awaits_panel(const Paths& paths);

// A client connection to the display of the session that runs now, for
// another command of the service: through the socket and with the cookie
// in the display folder. Null when there is none; the caller disconnects.
xcb_connection_t* connect_to_running_display(const Paths& paths);

}  // namespace kst::ctl
