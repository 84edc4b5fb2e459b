/*
 * Moves text between the command line and the clipboard of a running panel's X display.
 * PanelClipboard is the owning side: offer() stores the text and claims the CLIPBOARD selection,
 * and handle() must then be fed the connection's events, since X clients fetch the text by request
 * and get it through answer(). give_panel_text() does not speak to X itself: it leaves the text in
 * a file and waits until that file disappears. take_panel_text() connects to the display, asks the
 * selection's owner to write its text to a window property and reads it back. Both functions first
 * require a running panel.
 */
#include "kst/ctl/panel_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kst/ctl/nested_display.hpp"
#include "kst/ctl/session_lock.hpp"
#include "kst/file_util.hpp"
#include "xcb_support.hpp"

namespace kst::ctl {
namespace {

using xcb::intern;
using xcb::owned;

// The supervising run looks for offered text every time it polls (100 ms);
// the panel's display answers a request at once. Both get ample time.
constexpr auto hand_over_limit = std::chrono::seconds(5);
constexpr auto answer_limit = std::chrono::seconds(5);
constexpr auto offer_poll = std::chrono::milliseconds(20);

CliFailure unreachable() { return CliFailure::make(text::panel_clipboard_unreachable); }

// A warm session holds the lock before its panel runs.
bool panel_running(const Paths& paths) {
    // A held lock alone does not count: while the display still awaits its panel, the answer is
    // false.
    return session_lock_holder(paths.layout().session_lock()).has_value() && !display_awaits_panel(paths);
}

// The next event of `connection` that `wanted` accepts, waiting until
// `deadline`; null when none came or the connection failed.
template <class Wanted>
xcb::ReplyPtr<xcb_generic_event_t> next_event(xcb_connection_t* connection,
                                              std::chrono::steady_clock::time_point deadline, Wanted wanted) {
    for (;;) {
        // Drains what xcb has already queued before sleeping, because events read earlier no
        // longer make the socket readable. Events that `wanted` turns down are freed and lost.
        while (auto* event = xcb_poll_for_event(connection)) {
            auto held = owned(event);
            if (wanted(held.get())) return held;
        }
        if (xcb_connection_has_error(connection)) return owned<xcb_generic_event_t>(nullptr);
        // Rounded down to whole milliseconds, so with 0.9 ms left this is 0 and the wait ends
        // instead of spinning on zero timeouts.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return owned<xcb_generic_event_t>(nullptr);
        // The result of poll is not needed: after data, a timeout or an interrupting signal the
        // loop looks at the queue, the connection and the deadline again.
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

PanelClipboard::PanelClipboard(xcb_connection_t* connection, xcb_window_t root) : connection_(connection) {
    window_ = xcb_generate_id(connection);
    // A 1x1 input-only window, not mapped here; it exists because a selection needs a window as
    // its owner.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = intern(connection, "CLIPBOARD");
    targets_ = intern(connection, "TARGETS");
    utf8_ = intern(connection, "UTF8_STRING");
    text_ = intern(connection, "TEXT");
}

void PanelClipboard::offer(std::string text) {
    // Kept until another client takes the selection, because requests can arrive at any later
    // time; a second offer replaces the first.
    offered_ = std::move(text);
    xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
    // No reply is awaited here, so without the flush the claim could sit in xcb's output buffer.
    xcb_flush(connection_);
}

bool PanelClipboard::handle(const xcb_generic_event_t* event) {
    // The top bit only marks events that a client sent with SendEvent; masking it off leaves the
    // event type.
    switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
            return true;
        case XCB_SELECTION_CLEAR:
            // Something in the panel copied: its text is the clipboard's now.
            offered_.reset();
            return true;
        default:
            return false;
    }
}

void PanelClipboard::answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notice{};
    notice.response_type = XCB_SELECTION_NOTIFY;
    notice.time = request.time;
    notice.requestor = request.requestor;
    notice.selection = request.selection;
    notice.target = request.target;
    // An old client names no property: the target is the property then.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    notice.property = XCB_ATOM_NONE;  // refused unless answered below
    // After a selection clear `offered_` is empty, so a late request is refused rather than given
    // old text.
    if (offered_ && request.owner == window_ && request.selection == clipboard_) {
        if (request.target == targets_) {
            // The atoms go out as 32-bit items. The count passed below has to change with this
            // list, and a format added here needs a branch in this function that answers it.
            const xcb_atom_t offered[] = {targets_, utf8_, text_, XCB_ATOM_STRING};
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 4,
                                offered);
            notice.property = property;
        } else if (request.target == utf8_ || request.target == text_ || request.target == XCB_ATOM_STRING) {
            // The text is UTF-8; a client asking for STRING gets it as is,
            // which is exact for ASCII, the common case of an address.
            const xcb_atom_t type = request.target == XCB_ATOM_STRING ? xcb_atom_t{XCB_ATOM_STRING} : utf8_;
            // TEXT lets the owner choose the encoding, so that reply is labelled UTF8_STRING, like
            // a direct request for it.
            xcb::set_text(connection_, request.requestor, property, type, *offered_);
            notice.property = property;
        }
    }
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notice));
    // Reached for refusals as well, so the requestor hears of them now and need not wait for its
    // own timeout.
    xcb_flush(connection_);
}

Result<void, CliFailure> give_panel_text(const Paths& paths, std::string_view text) {
    if (!panel_running(paths)) return fail(CliFailure::make(text::no_panel_for_clipboard));
    const std::filesystem::path offer = paths.layout().panel_paste_offer();
    // In the same folder as the offer, so the rename below stays on one filesystem and replaces
    // the name in one step.
    const std::filesystem::path written = offer.parent_path() / ".paste.new";
    std::error_code error;
    // Clears what an earlier call may have left when its write failed; a file that does not exist
    // is no error here.
    std::filesystem::remove(written, error);
    {
        auto file = create_private_file(written);
        if (!file || !write_all(file->get(), text)) return fail(unreachable());
    }
    // Whole or not at all: the supervising run never reads half the text.
    if (::rename(written.c_str(), offer.c_str()) != 0) return fail(unreachable());
    const auto deadline = std::chrono::steady_clock::now() + hand_over_limit;
    // The offer's disappearance is the sign that it was taken. With 20 ms between looks and a
    // limit of 5 s, that makes about 250 looks at most.
    while (std::filesystem::exists(std::filesystem::symlink_status(offer, error))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Withdrawn so that the text does not wait for a later pickup after the caller was
            // told of a failure.
            std::filesystem::remove(offer, error);
            return fail(unreachable());
        }
        std::this_thread::sleep_for(offer_poll);
    }
    return {};
}

Result<std::optional<std::string>, CliFailure> take_panel_text(const Paths& paths) {
    if (!panel_running(paths)) return fail(CliFailure::make(text::no_panel_for_clipboard));
    xcb_connection_t* connection = connect_to_running_display(paths);
    if (!connection) return fail(unreachable());
    // Disconnects on every return below; the server then also destroys the window created here,
    // with its property.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> held(connection, &xcb_disconnect);
    // xcb hands back a connection object even when connecting failed, so a non-null pointer proves
    // nothing yet.
    if (xcb_connection_has_error(connection)) return fail(unreachable());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return fail(unreachable());

    const xcb_atom_t clipboard = intern(connection, "CLIPBOARD");
    const xcb_atom_t utf8 = intern(connection, "UTF8_STRING");
    const xcb_atom_t incremental = intern(connection, "INCR");
    const xcb_atom_t property = intern(connection, "KST_PANEL_TEXT");
    auto owner =
        owned(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
    if (!owner) return fail(unreachable());
    // Nobody owns the clipboard: that is success without text, unlike the failures above.
    if (owner->owner == XCB_WINDOW_NONE) return std::optional<std::string>{};

    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The owner is asked to write the text to `property` on this window and to report it with a
    // selection notify event.
    xcb_convert_selection(connection, window, clipboard, utf8, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    const auto notice =
        next_event(connection, std::chrono::steady_clock::now() + answer_limit, [&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            return reinterpret_cast<const xcb_selection_notify_event_t*>(event)->requestor == window;
        });
    if (!notice) return fail(unreachable());
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(notice.get())->property == XCB_ATOM_NONE) {
        return std::optional<std::string>{};  // the owner has no text
    }
    // One word past the limit tells a text that is too long.
    const auto words = static_cast<std::uint32_t>(panel_text_limit / 4 + 1);
    // With a limit of 1000 bytes, `words` would be 251, or 1004 bytes: a text of 1002 bytes
    // arrives whole and fails on its length, while one of 2000 leaves 996 in bytes_after. The 1
    // has the server delete the property once it is read to its end.
    auto value = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    // A property that does not exist comes back with format 0 and fails here. Past this line the
    // items are bytes, so the length is a byte count.
    if (!value || value->format != 8) return fail(unreachable());
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(value.get()));
    if (value->type == incremental || value->bytes_after > 0 || length > panel_text_limit) {
        return fail(CliFailure::make(text::panel_text_too_long));
    }
    // The value has no terminating zero, so the length decides. An empty text gives an empty
    // string, not the missing value that stands for no owner.
    return std::optional<std::string>{
        std::string(static_cast<const char*>(xcb_get_property_value(value.get())), length)};
}

}  // namespace kst::ctl
