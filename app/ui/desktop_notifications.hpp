#pragma once

// Desktop notifications (the freedesktop.org notification service on the
// session bus), for what the user should hear of while the window is in the
// background. Sending never waits: the message goes out from a worker
// thread, and without a bus or a notification service nothing happens.

#include <QString>

// Whether the session names a bus to connect to. Without one Qt's session bus
// would ask for one to be started on the X display, which leaves a bus
// daemon behind just to say nothing.
bool sessionHasBus();

class DesktopNotifications {
public:
    // The name of the D-Bus connection to send on; by default the session
    // bus, connected only when the session names one.
    void setConnectionName(const QString& name) { connectionName_ = name; }

    void notify(const QString& summary, const QString& body, bool urgent) const;

private:
    QString connectionName_;
};
