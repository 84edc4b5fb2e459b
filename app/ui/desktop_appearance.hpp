#pragma once

// Follows the desktop's light or dark preference. Qt 6.4 has no colour
// scheme of its own to ask, so the desktop portal's "color-scheme" setting
// (org.freedesktop.appearance) is read, and its changes are followed while
// the application runs. Without a bus or a portal the style's own palette
// stays, and nothing waits for an answer.

#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <QString>
#include <optional>

class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Reads the preference and follows it. `connectionName`: the D-Bus
    // connection to ask on; by default the session bus, when the session
    // names one.
    void follow(const QString& connectionName = QString());

    // The dark palette the window uses when the desktop prefers dark.
    static QPalette darkPalette();

signals:
    // The portal answered (`answered`) or could not be asked; `dark` is
    // what the window shows now.
    void preferenceRead(bool answered, bool dark);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void apply(uint colorScheme);

    QString connectionName_;
    // The palette before the desktop's preference was followed.
    QPalette ownPalette_;
    bool followed_ = false;
    // Each follow() and each change the desktop announces starts a new
    // reading; an answer to an older one is stale and is dropped.
    int reading_ = 0;
    // The bus whose change announcements reach settingChanged, if any.
    std::optional<QString> listeningOn_;
};
