/*
 * Settles which process owns the local socket and carries lists of URLs to it. claim() comes
 * first: only a primary gets a server, whose connections pass through acceptConnection to
 * readFrom, which cuts a message out of the socket's buffer, acknowledges it and emits
 * filesReceived. On the other side handOff blocks through connecting, writing and waiting for the
 * answer. encode and decode are the two ends of the same format.
 */
#include "instance_handoff.hpp"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <utility>

namespace {

const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
// The last URL's own line break plus the empty line. An empty list is sent as a single line break,
// so this marker never occurs in it and readFrom tests for that case separately.
const QByteArray messageEnd = QByteArrayLiteral("\n\n");

QByteArray encode(const QList<QUrl>& urls) {
    QByteArray message;
    for (const QUrl& url : urls) {
        message += url.toEncoded();
        message += '\n';
    }
    message += '\n';
    return message;
}

// Blank lines and lines that are not URLs are dropped.
QList<QUrl> decode(const QByteArray& message) {
    QList<QUrl> urls;
    for (const QByteArray& line : message.split('\n')) {
        if (line.isEmpty()) continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) urls.append(url);
    }
    return urls;
}

}  // namespace

InstanceHandoff::InstanceHandoff(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

InstanceHandoff::~InstanceHandoff() = default;

QString InstanceHandoff::defaultSocketPath() {
    // Qt creates and checks the runtime directory (owner-only) when it is missing.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("kestrune.socket"));
}

InstanceHandoff::Role InstanceHandoff::claim() {
    // Held until the function returns, so probing, removing and listening form one step: a process
    // waiting here finds the winner already listening when its turn comes.
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    if (!lock.lock()) return Role::standalone;

    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    if (probe.waitForConnected(1000)) {
        probe.disconnectFromServer();
        return Role::secondary;
    }

    // Nobody answers: whatever is at the path was left behind by a process that died.
    QLocalServer::removeServer(socketPath_);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath_)) {
        delete server;
        return Role::standalone;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &InstanceHandoff::acceptConnection);
    return Role::primary;
}

// Each wait gets the full timeout anew, so the whole call can take longer than that. False means
// no proper answer came; the list may still have reached the server.
bool InstanceHandoff::handOff(const QList<QUrl>& urls, int timeoutMilliseconds) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMilliseconds)) return false;
    socket.write(encode(urls));
    if (!socket.waitForBytesWritten(timeoutMilliseconds)) return false;
    QByteArray answer;
    while (answer.size() < acknowledgement.size()) {
        if (!socket.waitForReadyRead(timeoutMilliseconds)) return false;
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    return answer == acknowledgement;
}

QList<QUrl> InstanceHandoff::urlsFromArguments(const QStringList& arguments, const QString& workingDirectory) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
            urls.append(QUrl(argument));
        } else {
            // An absolute path ignores the working directory. "../b" from /home/u/docs becomes
            // /home/u/b; whether the file exists is not checked.
            urls.append(QUrl::fromLocalFile(QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(argument))));
        }
    }
    return urls;
}

void InstanceHandoff::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before the connection was wired up.
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void InstanceHandoff::readFrom(QLocalSocket* socket) {
    // The whole message so far lives in the socket's buffer until its end arrives.
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    // A single URL of 9 bytes gives end 9 and 11 bytes are read; an empty list gives end 0 and 1
    // byte is read.
    const qsizetype end = pending.startsWith('\n') ? 0 : pending.indexOf(messageEnd);
    if (end < 0) {
        if (pending.size() > maximumMessageBytes) socket->abort();
        return;
    }
    if (end > maximumMessageBytes) {
        socket->abort();
        return;
    }
    const QByteArray message = socket->read(end + (end == 0 ? 1 : messageEnd.size()));
    // Answered before the signal, so the sender does not wait for the work of directly connected
    // receivers.
    socket->write(acknowledgement);
    socket->flush();
    emit filesReceived(decode(message));
}
