#pragma once

// The little the application asks of the X server directly (Wayland sessions
// run our window and Wine's through Xwayland, so this covers them too):
// bringing another program's window forward and hearing a close request that
// Qt itself would drop. Both do nothing off X11.

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <functional>

// Asks the window manager to activate the first top-level window whose
// WM_CLASS names `windowClass` (Wine names a program's windows after its
// executable). False when there is no such window or no X server.
bool activateWindowOfClass(const QByteArray& windowClass);

// Calls `onRequest` when the window manager asks `window` to close. Qt ignores
// that request while a window-modal dialog blocks the window; the first-use
// sheet needs it, because closing the window is how a user declines.
class CloseRequestFilter : public QAbstractNativeEventFilter {
public:
    CloseRequestFilter(unsigned long window, std::function<bool()> onRequest);
    ~CloseRequestFilter() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    unsigned long window_;
    std::function<bool()> onRequest_;
    unsigned int protocolsAtom_ = 0;
    unsigned int deleteWindowAtom_ = 0;
};
