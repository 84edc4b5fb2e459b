#pragma once

// One window per user on Linux: the first Kestrune process listens on a local
// socket in the user's runtime directory; a later process started with files
// (the file manager's "Open With", a command line) hands them to it and exits.
//
// Wire format, client to server: one percent-encoded URL per line, then an
// empty line. The server answers "ok\n" once it has taken the list. Encoded
// URLs never contain a line break, so any path survives the trip.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

class InstanceHandoff : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,     // listening; files from later processes arrive through filesReceived
        secondary,   // another process is listening; hand the files to it
        standalone,  // neither could be arranged; run on without a hand-off
    };

    // Longest message a server accepts; a path list never comes near it.
    static constexpr qsizetype maximumMessageBytes = 1 << 20;

    explicit InstanceHandoff(QString socketPath, QObject* parent = nullptr);
    ~InstanceHandoff() override;

    // "kestrune.socket" in the user's runtime directory.
    static QString defaultSocketPath();

    // Decides this process's role under a lock file beside the socket, so two
    // processes starting together cannot both become the primary. A socket
    // left behind by a process that died is replaced.
    Role claim();

    // As a secondary: sends the URLs and waits for the primary's answer.
    bool handOff(const QList<QUrl>& urls, int timeoutMilliseconds = 5000) const;

    // Command-line arguments as URLs: file URLs stay as given, anything else is a
    // path taken relative to `workingDirectory`.
    static QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDirectory);

signals:
    void filesReceived(const QList<QUrl>& urls);

private:
    void acceptConnection();
    void readFrom(QLocalSocket* socket);

    QString socketPath_;
    QLocalServer* server_ = nullptr;
};
