/*
 * Works out the state directory and trust store path at construction, then queues the bridge work
 * its methods ask for on Qt's global thread pool and returns futures. The tasks capture copies of
 * paths and arguments, not the object, so a queued call stays valid after the LauncherCore is
 * moved or destroyed.
 */
#include "launcher_core.hpp"

#include <QtConcurrent/qtconcurrenttask.h>
#include <QDir>
#include <QFile>

#include "kst/contract/state_layout.hpp"

namespace {

// Queue priorities of the pool: the steps the user is waiting on go first.
constexpr int userInitiated = 2;
// Priority only orders tasks still waiting in the queue; a utility task already running is not
// interrupted.
constexpr int utility = 1;

template <class Function>
auto runInBackground(int priority, Function function) {
    return QtConcurrent::task(std::move(function)).withPriority(priority).spawn();
}

// Paths cross into the shared state layout in the file system's encoding.
std::filesystem::path hostPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString fromHostPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

}  // namespace

// Each path is built from an earlier member, so the declaration order in the class matters:
// homeDirectory_, stateRootPath_, then trustStorePath_. The parameter has been moved from and must
// not be read after that.
LauncherCore::LauncherCore(QString homeDirectory)
    : homeDirectory_(std::move(homeDirectory)),
      product_(bridge::productInfo()),
      stateRootPath_(stateRootPath(homeDirectory_)),
      trustStorePath_(fromHostPath(kst::contract::StateLayout(hostPath(stateRootPath_)).trust_store())) {}

LauncherCore::LauncherCore() : LauncherCore(QDir::homePath()) {}

QString LauncherCore::stateRootPath(const QString& homeDirectory) {
    return fromHostPath(kst::contract::default_state_root(hostPath(homeDirectory)));
}

QFuture<BridgeResponse> LauncherCore::inspect(const QString& filePath) const {
    return runInBackground(userInitiated, [filePath] { return bridge::inspectPanel(filePath); });
}

QFuture<BridgeResponse> LauncherCore::trustStatus(const BridgeInspection& inspection) const {
    return runInBackground(userInitiated, [store = trustStorePath_, inspection] {
        return bridge::isPanelTrusted(store, inspection.sha256, inspection.policyVersion);
    });
}

QFuture<BridgeResponse> LauncherCore::trust(const QString& filePath, const BridgeInspection& inspection,
                                            quint64 timestamp) const {
    // The digest comes from the earlier inspection and is not computed again here, so the bridge
    // can hold the file to it.
    return runInBackground(userInitiated, [filePath, store = trustStorePath_, sha256 = inspection.sha256, timestamp] {
        return bridge::trustPanel(filePath, sha256, store, timestamp);
    });
}

QFuture<BridgeResponse> LauncherCore::recentPanels(quint32 maximum) const {
    return runInBackground(utility,
                           [store = trustStorePath_, maximum] { return bridge::recentTrustedPanels(store, maximum); });
}

QFuture<QString> LauncherCore::redactDiagnostic(const QString& text) const {
    return runInBackground(utility, [text, home = homeDirectory_] {
        const BridgeResponse response = bridge::redactDiagnostic(text, home);
        // Only the presence of redactedText decides; the unfiltered text is never the fallback.
        return response.redactedText.value_or(launcher_text::diagnosticUnavailable);
    });
}
