#include "portal_file_chooser.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent>

#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "desktop_notifications.hpp"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString fileChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// A portal that has not said within this whether it has a chooser is taken
// as none: the user waits at most this long, once, before our own dialog.
constexpr int probeTimeoutMs = 3000;
// The call only starts the chooser and returns at once; the answer comes later.
constexpr int callTimeoutMs = 10000;

// The portal's answers in Response.
constexpr uint responseChosen = 0;
constexpr uint responseCancelled = 1;

QDBusConnection busNamed(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

void registerFilterTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered)
}

// The portal takes folders as NUL-terminated bytes in the file system's encoding.
QByteArray folderBytes(const QString& folder) { return QFile::encodeName(folder) + '\0'; }

// Whether the bus has a portal whose file chooser answers. Decided once per
// connection for the whole process (the application asks on one bus).
QCoro::Task<bool> portalAnswers(QString connectionName) {
    static QHash<QString, bool> decided;
    if (const auto known = decided.constFind(connectionName); known != decided.constEnd()) co_return *known;
    bool answers = false;
    if (!connectionName.isEmpty() || sessionHasBus()) {
        // Connecting waits for the bus: a worker of its own does it, since
        // the shared workers may be busy with the panel's long steps while
        // the user waits for the chooser.
        static QThreadPool* const connecting = new QThreadPool(QCoreApplication::instance());
        const bool connected =
            co_await QtConcurrent::run(connecting, [connectionName] { return busNamed(connectionName).isConnected(); });
        if (connected) {
            // Asking the chooser's version also starts a portal the bus
            // only knows how to activate.
            QDBusMessage get = QDBusMessage::createMethodCall(
                portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << fileChooserInterface << QStringLiteral("version");
            QDBusPendingCallWatcher watcher(busNamed(connectionName).asyncCall(get, probeTimeoutMs));
            co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
            const QDBusPendingReply<QDBusVariant> reply = watcher;
            answers = !reply.isError() && reply.value().variant().toUInt() >= 1;
        }
    }
    decided.insert(connectionName, answers);
    co_return answers;
}

// The portal's name for the window the chooser belongs to.
QString parentWindow(QWidget* window) {
    if (!window || QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(window->window()->winId(), 16);
}

// Keeps input away from the window while the desktop's chooser is asked for
// and open, as our own window-modal dialog does: a modal dialog that is
// never drawn, for as long as this lives.
class InputBlock {
public:
    explicit InputBlock(QWidget* window) {
        if (!window) return;
        blocker_ = new QDialog(window->window());
        blocker_->setObjectName(QStringLiteral("desktopFileChooserPending"));
        blocker_->setAttribute(Qt::WA_DontShowOnScreen);
        blocker_->setWindowModality(Qt::WindowModal);
        blocker_->show();
    }
    ~InputBlock() {
        if (!blocker_) return;
        blocker_->hide();
        blocker_->deleteLater();
    }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

private:
    QPointer<QDialog> blocker_;
};

// One request to the portal: its Response, or the end of waiting for one.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    explicit PortalRequest(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~PortalRequest() override { stopListening(); }

    // Listens for the answer on the request object at `path`. Before the
    // call, at the path the portal will choose; after it, at the one it chose.
    void listenOn(const QString& path) {
        if (path == path_) return;
        stopListening();
        path_ = path;
        if (done_) {
            close();  // abandoned before the portal said where
            return;
        }
        listening_ = bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                                  SLOT(respond(uint, QVariantMap)));
    }

    bool done() const { return done_; }
    const PortalChoice& choice() const { return choice_; }

signals:
    void finished();

public slots:
    void respond(uint response, const QVariantMap& results) {
        if (response == responseChosen) {
            const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
            const QUrl file = uris.isEmpty() ? QUrl() : QUrl(uris.first());
            // Only a local file can be opened or written; anything else is no choice.
            if (file.isLocalFile()) {
                finish({PortalChoice::Outcome::chosen, file});
            } else {
                finish({PortalChoice::Outcome::cancelled, {}});
            }
        } else if (response == responseCancelled) {
            finish({PortalChoice::Outcome::cancelled, {}});
        } else {
            finish({PortalChoice::Outcome::failed, {}});
        }
    }

    // The window went away: the chooser closes without a choice.
    void abandon() {
        close();
        finish({PortalChoice::Outcome::cancelled, {}});
    }

    // The portal could not be asked, or left the bus before it answered.
    void fail() { finish({PortalChoice::Outcome::failed, {}}); }

private:
    void finish(PortalChoice choice) {
        if (done_) return;
        done_ = true;
        choice_ = std::move(choice);
        stopListening();
        emit finished();
    }

    void stopListening() {
        if (!std::exchange(listening_, false)) return;
        bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(respond(uint, QVariantMap)));
    }

    void close() {
        if (path_.isEmpty()) return;
        bus_.send(QDBusMessage::createMethodCall(portalService, path_, requestInterface, QStringLiteral("Close")));
    }

    QDBusConnection bus_;
    QString path_;
    bool listening_ = false;
    bool done_ = false;
    PortalChoice choice_;
};

// Asks the portal's chooser (`method` OpenFile or SaveFile) and waits for its answer.
QCoro::Task<PortalChoice> ask(QString connectionName, QPointer<QWidget> window, QString method, QString title,
                              QVariantMap options) {
    const InputBlock block(window);
    const bool forWindow = !window.isNull();
    if (!co_await portalAnswers(connectionName)) co_return PortalChoice{};
    if (forWindow && !window) co_return PortalChoice{PortalChoice::Outcome::cancelled, {}};  // it went away
    QDBusConnection bus = busNamed(connectionName);
    // The portal names the request object after the caller and this token,
    // so the answer can be listened for before the call: a portal quick to
    // answer is not missed.
    const QString token =
        QStringLiteral("kestrune_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);

    PortalRequest request(bus);
    request.listenOn(portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
    QDBusServiceWatcher vanished(portalService, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&vanished, &QDBusServiceWatcher::serviceUnregistered, &request, &PortalRequest::fail);
    if (window) QObject::connect(window, &QObject::destroyed, &request, &PortalRequest::abandon);

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, fileChooserInterface, method);
    call << parentWindow(window) << title << options;
    QDBusPendingCallWatcher pending(bus.asyncCall(call, callTimeoutMs));
    co_await qCoro(&pending, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> handle = pending;
    if (handle.isError()) {
        request.fail();
    } else {
        request.listenOn(handle.value().path());  // an older portal chooses its own
    }
    if (!request.done()) co_await qCoro(&request, &PortalRequest::finished);
    co_return request.choice();
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule) {
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule) {
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

QCoro::Task<PortalChoice> PortalFileChooser::openFile(QPointer<QWidget> window, FileOpenRequest request) const {
    registerFilterTypes();
    // Globs are matched as written: the upper-case spelling, common on
    // files from Windows, is named too.
    const QString extension = request.allowedExtension;
    const QList<PortalFilter> filters{
        {QStringLiteral("RTI Virtual Panel"),
         {{0, QStringLiteral("*.") + extension.toLower()}, {0, QStringLiteral("*.") + extension.toUpper()}}}};
    QVariantMap options{{QStringLiteral("accept_label"), request.prompt},
                        {QStringLiteral("filters"), QVariant::fromValue(filters)}};
    if (!request.directory.isEmpty()) {
        options.insert(QStringLiteral("current_folder"), folderBytes(request.directory));
    }
    return ask(connectionName_, window, QStringLiteral("OpenFile"), request.title, options);
}

QCoro::Task<PortalChoice> PortalFileChooser::saveFile(QPointer<QWidget> window, FileSaveRequest request) const {
    const QFileInfo suggested(request.suggestedPath);
    QVariantMap options{{QStringLiteral("accept_label"), request.prompt},
                        {QStringLiteral("current_name"), suggested.fileName()}};
    if (!suggested.path().isEmpty()) {
        options.insert(QStringLiteral("current_folder"), folderBytes(QDir::cleanPath(suggested.absolutePath())));
    }
    return ask(connectionName_, window, QStringLiteral("SaveFile"), request.title, options);
}

#include "portal_file_chooser.moc"
