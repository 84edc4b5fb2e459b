/*
 * Asks the desktop portal over D-Bus whether it prefers dark and sets the application palette to
 * match. A worker thread first opens the bus; back on the object's own thread the code subscribes
 * to changes and then sends an asynchronous read. The read's answer and later announcements both
 * go through the same unwrapping and palette choice, and end in preferenceRead. A shared counter
 * decides which result still counts, so a slow answer cannot overwrite newer news.
 */
#include "desktop_appearance.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFutureWatcher>
#include <QtConcurrent>

#include "desktop_notifications.hpp"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// The portal's values: 0 no preference, 1 prefers dark, 2 prefers light.
constexpr uint prefersDark = 1;
// A portal that does not answer within this is taken as none.
constexpr int readTimeoutMs = 2000;

// An empty name means the session bus. Any other name must belong to a connection already opened
// under it; otherwise the result is simply not connected.
QDBusConnection busNamed(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

// The portal wraps the value in one variant ("Read") or two (older portals).
uint schemeOf(QVariant value) {
    // Unwraps until a plain value is left, at most three layers deep. A variant holding a variant
    // holding 1 takes two passes and yields 1.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    // A value that is no number becomes 0, which reads as no preference.
    return value.toUInt();
}

}  // namespace

void DesktopAppearance::follow(const QString& connectionName) {
    connectionName_ = connectionName;
    // Taken on the first call only: by a second call the application may already wear the dark
    // palette, which would then pass for the desktop's own.
    if (!followed_) ownPalette_ = QApplication::palette();
    followed_ = true;
    const int reading = ++reading_;
    if (connectionName.isEmpty() && !sessionHasBus()) {
        emit preferenceRead(false, false);
        return;
    }
    // Connecting waits for the bus: a worker does it.
    auto* connecting = new QFutureWatcher<bool>(this);
    // Connected before setFuture below, so that a quick finish is not missed.
    connect(connecting, &QFutureWatcher<bool>::finished, this, [this, connecting, reading] {
        connecting->deleteLater();
        if (reading != reading_) return;
        if (!connecting->result()) {
            emit preferenceRead(false, false);
            return;
        }
        QDBusConnection bus = busNamed(connectionName_);
        // One announcement, one call: the bus followed before is let go.
        if (listeningOn_) {
            busNamed(*listeningOn_)
                .disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                            SLOT(settingChanged(QString, QString, QDBusVariant)));
        }
        // Subscribing comes before reading, so a change made between the two is still announced.
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
        listeningOn_ = connectionName_;
        QDBusMessage read =
            QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
        read << appearanceGroup << colorSchemeKey;
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(read, readTimeoutMs), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, reading](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            if (reading != reading_) return;
            // A timeout, a missing portal and a reply of the wrong type all count as errors here;
            // the palette is then left alone, while the subscription stays.
            const QDBusPendingReply<QVariant> reply = *call;
            if (reply.isError()) {
                emit preferenceRead(false, false);
                return;
            }
            const uint scheme = schemeOf(reply.value());
            apply(scheme);
            emit preferenceRead(true, scheme == prefersDark);
        });
    });
    // The worker gets its own copy of the name and touches no member of this object.
    const QString name = connectionName;
    connecting->setFuture(QtConcurrent::run([name] { return busNamed(name).isConnected(); }));
}

void DesktopAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != appearanceGroup || key != colorSchemeKey) return;
    // If follow() made this 1, the change makes it 2, and the answer that carries 1 is dropped.
    ++reading_;  // newer than any answer still on its way
    const uint scheme = schemeOf(value.variant());
    apply(scheme);
    emit preferenceRead(true, scheme == prefersDark);
}

void DesktopAppearance::apply(uint colorScheme) {
    // The palette the desktop's own theme gave stays whenever it already
    // matches: a dark theme's colours are better than ours.
    const bool ownIsDark = ownPalette_.color(QPalette::Window).lightnessF() < 0.5;
    // Only 1 can bring in the dark palette; 0, 2 or an unknown value puts the saved one back.
    QApplication::setPalette(colorScheme == prefersDark && !ownIsDark ? darkPalette() : ownPalette_);
}

QPalette DesktopAppearance::darkPalette() {
    const QColor window(0x2a, 0x2b, 0x2f);
    const QColor base(0x1e, 0x1f, 0x22);
    const QColor text(0xe8, 0xe8, 0xea);
    const QColor disabledText(0x80, 0x82, 0x88);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x35, 0x3a));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3c, 0x42));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9c, 0x9e, 0xa4));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x38, 0x3a, 0x40));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4c, 0x52));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x42, 0x48));
    palette.setColor(QPalette::Mid, QColor(0x2f, 0x31, 0x36));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1c));
    palette.setColor(QPalette::Shadow, QColor(0x0c, 0x0c, 0x0e));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Link, QColor(0x78, 0xb4, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xc0, 0x9c, 0xff));
    // Has to follow the calls above: setting a role without a group fills the disabled group too,
    // and would undo this dimming.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}
