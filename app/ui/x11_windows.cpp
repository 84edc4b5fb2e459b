/*
 * Talks to the X server over the xcb connection that Qt already holds; without one, nothing here
 * has any effect. activateWindowOfClass reads the window manager's client list from the root
 * window, tests the WM_CLASS of one entry after another and sends an activation request for the
 * first match. CloseRequestFilter listens instead: its constructor looks up the atoms once, and
 * later client messages are compared with them before the callback runs.
 */
#include "x11_windows.hpp"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// The connection belongs to Qt and must not be closed here. Null means the application is not
// running on X11.
xcb_connection_t* x11Connection() {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's answer on every call. The 0 lets the server create a missing name, so
// XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// WM_CLASS holds two NUL-terminated strings: the instance and the class name.
bool hasWindowClass(xcb_connection_t* connection, xcb_window_t window, const QByteArray& windowClass) {
    // The length counts 32-bit units: 256 reads at most 1024 bytes.
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr),
        &std::free);
    if (!reply) return false;
    const int length = xcb_get_property_value_length(reply.get());
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    for (const QByteArray& name : value.split('\0')) {
        if (name.compare(windowClass, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

bool activateWindowOfClass(const QByteArray& windowClass) {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return false;
    const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
    const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    if (clientList == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE) return false;

    const ReplyPtr<xcb_get_property_reply_t> clients(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, screen->root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr),
        &std::free);
    // A root window without this property answers with format 0, which ends the search here.
    if (!clients || clients->format != 32) return false;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
    // The length is in bytes and a window id takes four, so 12 bytes mean three windows.
    const int count = xcb_get_property_value_length(clients.get()) / 4;
    for (int index = 0; index < count; ++index) {
        if (!hasWindowClass(connection, windows[index], windowClass)) continue;
        // Source 2 ("pager"): a request on the user's behalf, which window
        // managers honour without focus-stealing prevention.
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = windows[index];
        request.type = activeWindow;
        request.data.data32[0] = 2;
        request.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
        // xcb only queues requests; without the flush this one could stay in the buffer. True then
        // means it was sent, not that the window came forward.
        xcb_flush(connection);
        return true;
    }
    return false;
}

CloseRequestFilter::CloseRequestFilter(unsigned long window, std::function<bool()> onRequest)
    : window_(window), onRequest_(std::move(onRequest)) {
    if (xcb_connection_t* connection = x11Connection()) {
        protocolsAtom_ = atom(connection, "WM_PROTOCOLS");
        deleteWindowAtom_ = atom(connection, "WM_DELETE_WINDOW");
        qApp->installNativeEventFilter(this);
    }
}

CloseRequestFilter::~CloseRequestFilter() {
    if (qApp) qApp->removeNativeEventFilter(this);
}

bool CloseRequestFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || protocolsAtom_ == XCB_ATOM_NONE) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client through SendEvent, as window manager
    // messages are: 161 & 0x7f gives 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->window != window_ || client->type != protocolsAtom_ || client->format != 32 ||
        client->data.data32[0] != deleteWindowAtom_) {
        return false;
    }
    // True swallows the event before Qt handles it; false lets Qt go on with it.
    return onRequest_();
}
