#pragma once

// Text the user moves knowingly between the desktop and a running panel.
// The panel's display shares no clipboard with the user's (nested_display.hpp);
// only on the user's request, text only:
// - "paste": the session command leaves the text in the display folder
//   (StateLayout::panel_paste_offer); the launch run that supervises the
//   panel picks it up and owns the panel display's clipboard with it until
//   something in the panel copies anew;
// - "copy": the session command asks whoever owns the panel display's
//   clipboard (Wine, for the panel's Windows clipboard) for UTF-8 text.

#include <xcb/xcb.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

// The most text moved at once, in bytes.
inline constexpr std::size_t panel_text_limit = 64 * 1024;

// The supervising run's side: owns the panel display's clipboard with the
// text offered, and answers what asks for it.
class PanelClipboard {
public:
    // On a connection to the panel's display whose screen has `root`.
    PanelClipboard(xcb_connection_t* connection, xcb_window_t root);

    // Owns the clipboard with `text` from now on.
    void offer(std::string text);
    // Handles a clipboard event of the connection; whether it was one.
    bool handle(const xcb_generic_event_t* event);

private:
    void answer(const xcb_selection_request_event_t& request);

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
    xcb_atom_t text_ = XCB_ATOM_NONE;
    std::optional<std::string> offered_;
};

// The session command's side. Both fail with "panel_clipboard_unreachable"
// when no panel runs or its display does not answer in time.
Result<void, CliFailure> give_panel_text(const Paths& paths, std::string_view text);
// None when the panel's clipboard holds no text.
Result<std::optional<std::string>, CliFailure> take_panel_text(const Paths& paths);

}  // namespace kst::ctl
