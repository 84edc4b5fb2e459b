#pragma once

// The desktop's own file chooser, through the desktop portal's FileChooser
// (org.freedesktop.portal.FileChooser on the session bus), so that a desktop
// that provides one (GNOME, KDE, …) shows its own dialog. Whether the portal
// answers is decided once per bus connection and process, with a short
// timeout, so a bus that hangs never keeps the user waiting twice.

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "platform_services.hpp"

// One pattern of a portal filter: type 0 is a glob, 1 a MIME type.
struct PortalFilterRule {
    uint type = 0;
    QString pattern;
};

// A named filter of the chooser, as the portal takes it: (sa(us)).
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

Q_DECLARE_METATYPE(PortalFilterRule)
Q_DECLARE_METATYPE(PortalFilter)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule);
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter);

// What the desktop's chooser answered.
struct PortalChoice {
    enum class Outcome {
        chosen,     // `file` holds the chosen local file
        cancelled,  // the user chose nothing (or something that is no local file)
        failed,     // no portal, or it could not show its chooser: use our own dialog
    };
    Outcome outcome = Outcome::failed;
    QUrl file;
};

class PortalFileChooser {
public:
    // The D-Bus connection to ask on; by default the session bus, when the
    // session names one.
    void setConnectionName(const QString& name) { connectionName_ = name; }

    // `window`: the window the chooser belongs to; while it asks, that
    // window takes no input, as under our own window-modal dialog.
    QCoro::Task<PortalChoice> openFile(QPointer<QWidget> window, FileOpenRequest request) const;
    QCoro::Task<PortalChoice> saveFile(QPointer<QWidget> window, FileSaveRequest request) const;

private:
    QString connectionName_;
};
