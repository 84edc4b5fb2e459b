// The single-instance hand-off: role decision, the trip of a file list from a
// second process to the first, stale sockets and hostile clients.

#include <QtTest>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "instance_handoff.hpp"

namespace {

// A second process's side of the hand-off, run on its own thread because the
// client waits synchronously while the server needs this thread's event loop.
std::future<bool> handOffFromAnotherInstance(const QString& socketPath, const QList<QUrl>& urls) {
    // The async policy is essential: a deferred task would never report ready to isReady and would
    // run only inside get(), blocking the thread that serves it. The path and list are captured by
    // value because the thread may still run after the caller's arguments are gone.
    return std::async(std::launch::async, [socketPath, urls] {
        InstanceHandoff second(socketPath);
        // False can mean that the role was not secondary or that the hand-off itself failed; the
        // caller can't tell which.
        if (second.claim() != InstanceHandoff::Role::secondary) return false;
        return second.handOff(urls);
    });
}

// Polls without waiting, so the QTRY loops keep running the event loop between checks. Calling
// get() straight away would block this thread while the client waits for an answer that only this
// thread can send.
bool isReady(const std::future<bool>& result) {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// Each case that needs a socket puts it in a temporary directory of its own, so it meets neither a
// real instance nor another case's socket.
class InstanceHandoffTest : public QObject {
    Q_OBJECT

private slots:
    void secondInstanceHandsItsFilesToTheFirst() {
        QTemporaryDir directory;
        const QString socketPath = directory.filePath(QStringLiteral("kestrune.socket"));
        InstanceHandoff first(socketPath);
        QCOMPARE(first.claim(), InstanceHandoff::Role::primary);
        // Attached before the event loop runs again, so no hand-off can slip past it.
        QSignalSpy received(&first, &InstanceHandoff::filesReceived);

        // Names a line-based format could break on: a line break, spaces, non-ASCII.
        const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/panels/Living Room.exe")),
                               QUrl::fromLocalFile(QStringLiteral("/panels/two\nlines.exe")),
                               QUrl::fromLocalFile(QStringLiteral("/panels/Küche.exe"))};
        auto result = handOffFromAnotherInstance(socketPath, urls);
        QTRY_VERIFY_WITH_TIMEOUT(isReady(result), 10000);
        QVERIFY(result.get());
        // The client's success and the signal are checked separately, as the answer alone would
        // not show which files arrived. All three URLs must come in one signal, in their original
        // order.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(), urls);
    }

    // An empty list must still raise the signal once, since a start without files has to reach the
    // open window too.
    void launchWithoutFilesStillReachesTheFirst() {
        QTemporaryDir directory;
        const QString socketPath = directory.filePath(QStringLiteral("kestrune.socket"));
        InstanceHandoff first(socketPath);
        QCOMPARE(first.claim(), InstanceHandoff::Role::primary);
        QSignalSpy received(&first, &InstanceHandoff::filesReceived);

        auto result = handOffFromAnotherInstance(socketPath, {});
        QTRY_VERIFY_WITH_TIMEOUT(isReady(result), 10000);
        QVERIFY(result.get());
        QTRY_COMPARE(received.count(), 1);
        QVERIFY(received.at(0).at(0).value<QList<QUrl>>().isEmpty());
    }

    void socketLeftByADeadProcessIsReplaced() {
        QTemporaryDir directory;
        const QString socketPath = directory.filePath(QStringLiteral("kestrune.socket"));
        // Bound and closed without unlinking, as after a crash.
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(descriptor >= 0);
        // Zeroed first, so the path copied below without its terminator still ends in a null byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        // bind creates the socket file and closing the descriptor leaves it there, with nobody
        // listening behind it.
        QCOMPARE(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(descriptor);
        QVERIFY(QFileInfo::exists(socketPath));

        InstanceHandoff first(socketPath);
        // The file's existence alone must not make this instance secondary. The hand-off that
        // follows shows that the path really accepts clients again.
        QCOMPARE(first.claim(), InstanceHandoff::Role::primary);
        auto result = handOffFromAnotherInstance(socketPath, {QUrl::fromLocalFile(QStringLiteral("/p.exe"))});
        QTRY_VERIFY_WITH_TIMEOUT(isReady(result), 10000);
        QVERIFY(result.get());
    }

    void handOffFailsWhenTheFirstHasGone() {
        QTemporaryDir directory;
        const QString socketPath = directory.filePath(QStringLiteral("kestrune.socket"));
        InstanceHandoff nobody(socketPath);
        // Nobody has claimed this path, so the call must return false. It can run on this thread
        // because no server here needs the event loop.
        QVERIFY(!nobody.handOff({QUrl::fromLocalFile(QStringLiteral("/p.exe"))}, 500));
    }

    void clientsThatBreakTheFormatAreDropped() {
        QTemporaryDir directory;
        const QString socketPath = directory.filePath(QStringLiteral("kestrune.socket"));
        InstanceHandoff first(socketPath);
        QCOMPARE(first.claim(), InstanceHandoff::Role::primary);
        QSignalSpy received(&first, &InstanceHandoff::filesReceived);

        // A message that never ends is cut off at the size bound, unanswered.
        QLocalSocket flood;
        flood.connectToServer(socketPath);
        QVERIFY(flood.waitForConnected(2000));
        // Exceeds the bound by 4096 bytes and contains no line break, so it never forms a complete
        // message. The QTRY loop below sends the buffered bytes and notices the disconnection.
        flood.write(QByteArray(InstanceHandoff::maximumMessageBytes + 4096, 'a'));
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(received.count(), 0);

        // Lines that are not URLs are skipped; the valid one still arrives.
        QLocalSocket mixed;
        mixed.connectToServer(socketPath);
        QVERIFY(mixed.waitForConnected(2000));
        // The empty line at the end closes the message: the client stays connected, so the server
        // can't take a disconnection as the end. The flood raised no signal, which makes this one
        // the first.
        mixed.write("not a url\n%%%\nfile:///panels/ok.exe\n\n");
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(),
                 QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/panels/ok.exe"))});
        // Waits for all three bytes of "ok\n", because reading earlier could return nothing or
        // only part of the answer.
        QTRY_COMPARE(mixed.bytesAvailable(), qint64{3});
        QCOMPARE(mixed.readAll(), QByteArray("ok\n"));
    }

    void argumentsBecomeAbsoluteFileUrls() {
        // Works on the text alone, as none of these files exist. Against /home/dealer/panels,
        // "../other/p.exe" becomes /home/dealer/other/p.exe; an absolute path keeps its place, and
        // a file URL is taken as a URL, with %20 meaning a space.
        const QList<QUrl> urls = InstanceHandoff::urlsFromArguments(
            {QStringLiteral("panel.exe"), QStringLiteral("../other/p.exe"), QStringLiteral("/abs/x.exe"),
             QStringLiteral("file:///from/file%20manager.exe")},
            QStringLiteral("/home/dealer/panels"));
        const QList<QUrl> expected{QUrl::fromLocalFile(QStringLiteral("/home/dealer/panels/panel.exe")),
                                   QUrl::fromLocalFile(QStringLiteral("/home/dealer/other/p.exe")),
                                   QUrl::fromLocalFile(QStringLiteral("/abs/x.exe")),
                                   QUrl::fromLocalFile(QStringLiteral("/from/file manager.exe"))};
        QCOMPARE(urls, expected);
    }
};

// Sockets and signals need just an event loop, so this test runs without a display.
QTEST_GUILESS_MAIN(InstanceHandoffTest)
#include "instance_handoff_test.moc"
