#pragma once

// A D-Bus session bus of the test's own (dbus-daemon, which scripts/setup
// installs), so stand-ins for desktop services can be put on it and taken
// off again without touching the user's session.

#include <QDBusConnection>
#include <QProcess>
#include <QString>

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        daemon_.start();
        if (!daemon_.waitForStarted()) return;
        // The daemon prints its address once it accepts connections.
        while (!daemon_.canReadLine()) {
            if (!daemon_.waitForReadyRead(30000)) return;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }

    ~PrivateSessionBus() {
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished();
    }

    // Empty when the daemon did not start.
    const QString& address() const { return address_; }

    // A connection of its own to this bus, by the name given.
    QDBusConnection connect(const QString& name) {
        connections_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};
