#pragma once

// Desktop notifications (the freedesktop.org notification service on the
// session bus), for what the user should hear of while the window is in the
// background. Sending never waits: the message goes out from a worker
// thread, and without a bus or a notification service nothing happens.

#include <QString>

class DesktopNotifications {
public:
    // The name of the D-Bus connection to send on; by default the session
    // bus, connected only when the session names one.
    void setConnectionName(const QString& name) { connectionName_ = name; }

    void notify(const QString& summary, const QString& body, bool urgent) const;

private:
    QString connectionName_;
};
