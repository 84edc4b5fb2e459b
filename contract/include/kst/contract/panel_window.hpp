#pragma once

// The window in which the user sees a running panel: the service creates it
// on the user's desktop for the panel's own display, the application finds
// it by this class to bring it back ("Return to Panel").

#include <string_view>

namespace kst::contract {

// WM_CLASS of that window, as instance and class name alike.
inline constexpr const char* panel_window_class = "kestrune-panel";

// "launch --ready-fd FD" (service_request.hpp): the service writes this line
// to the pipe FD once that window is on the screen, long before the run's
// answer, which comes only when the panel has ended.
inline constexpr std::string_view window_shown_line = "panel_window_shown\n";

}  // namespace kst::contract
