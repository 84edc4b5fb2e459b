#include "desktop_notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QThreadPool>
#include <QVariantMap>

bool sessionHasBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void DesktopNotifications::notify(const QString& summary, const QString& body, bool urgent) const {
    if (connectionName_.isEmpty() && !sessionHasBus()) return;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Urgency is a byte: 1 normal, 2 critical (a failure the user must see).
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.harlune.kestrune")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1))}};
    message << QStringLiteral("Kestrune") << uint(0) << QStringLiteral("com.harlune.kestrune") << summary << body
            << QStringList() << hints << int(-1);
    const QString connectionName = connectionName_;
    // Connecting to the session bus waits for the bus; that is the worker's business.
    QThreadPool::globalInstance()->start([message, connectionName] {
        const QDBusConnection bus =
            connectionName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName);
        if (bus.isConnected()) bus.send(message);  // the answer is not awaited
    });
}
