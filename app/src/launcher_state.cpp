#include "launcher_state.hpp"

#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>

namespace {

struct ActivityText {
    const char* title;
    const char* symbol;
    bool busy;
};

ActivityText describe(LauncherActivity activity) {
    switch (activity) {
        case LauncherActivity::idle:
            return {"Ready", "checkmark.circle", false};
        case LauncherActivity::inspecting:
            return {"Inspecting panel", "hourglass", true};
        case LauncherActivity::awaitingTrust:
            return {"Waiting for confirmation", "hand.raised.circle", false};
        case LauncherActivity::recordingTrust:
            return {"Recording trust", "hourglass", true};
        case LauncherActivity::preparing:
            return {"Preparing Wine", "hourglass", true};
        case LauncherActivity::starting:
            return {"Starting panel", "hourglass", true};
        case LauncherActivity::running:
            return {"Panel running", "play.circle.fill", false};
        case LauncherActivity::closing:
            return {"Closing panel", "stop.circle", true};
        case LauncherActivity::exited:
            return {"Panel exited", "checkmark.circle.fill", false};
        case LauncherActivity::failed:
            return {"Action needed", "exclamationmark.triangle.fill", false};
    }
    return {"Action needed", "exclamationmark.triangle.fill", false};
}

}  // namespace

QString title(LauncherActivity activity) { return QString::fromLatin1(describe(activity).title); }
QString symbol(LauncherActivity activity) { return QString::fromLatin1(describe(activity).symbol); }
bool isBusy(LauncherActivity activity) { return describe(activity).busy; }

QString title(RuntimeReadiness readiness) {
    switch (readiness) {
        case RuntimeReadiness::checking:
            return QStringLiteral("Checking managed Wine");
        case RuntimeReadiness::ready:
            return QStringLiteral("Managed Wine verified");
        case RuntimeReadiness::unavailable:
            return QStringLiteral("Managed Wine needs attention");
        case RuntimeReadiness::damaged:
            return QStringLiteral("Kestrune is damaged \u2014 reinstall it");
        case RuntimeReadiness::no32BitSupport:
            return QStringLiteral("This computer cannot run 32-bit Windows programs");
        case RuntimeReadiness::noSandbox:
            return QStringLiteral("The panel sandbox cannot be created on this computer");
    }
    return QStringLiteral("Managed Wine needs attention");
}

QString symbol(RuntimeReadiness readiness) {
    switch (readiness) {
        case RuntimeReadiness::checking:
            return QStringLiteral("ellipsis.circle");
        case RuntimeReadiness::ready:
            return QStringLiteral("checkmark.shield.fill");
        case RuntimeReadiness::unavailable:
            break;
        case RuntimeReadiness::damaged:
        case RuntimeReadiness::no32BitSupport:
        case RuntimeReadiness::noSandbox:
            return QStringLiteral("exclamationmark.triangle.fill");
    }
    return QStringLiteral("exclamationmark.shield.fill");
}

QString remedy(RuntimeReadiness readiness) {
    switch (readiness) {
        case RuntimeReadiness::damaged:
            return QStringLiteral(
                "Some of Kestrune\u2019s own files are missing or were changed, so it will not run panels. Install "
                "Kestrune again, then start it again. Your trusted panels are kept.");
        case RuntimeReadiness::no32BitSupport:
            return QStringLiteral(
                "Panels are 32-bit Windows programs, so no panel can run here. Turn on the Linux kernel\u2019s 32-bit "
                "emulation (Debian\u2019s standard kernel has it; other kernels need ia32_emulation=1 on the kernel "
                "command line) and install Wine\u2019s 32-bit packages (sudo dpkg --add-architecture i386, then sudo "
                "apt install wine32:i386), then start Kestrune again.");
        case RuntimeReadiness::noSandbox:
            return QStringLiteral(
                "Kestrune runs panels only inside a sandbox that keeps them away from your files. Install bubblewrap "
                "(sudo apt install bubblewrap) and allow unprivileged user namespaces (sudo sysctl "
                "kernel.unprivileged_userns_clone=1), then start Kestrune again.");
        case RuntimeReadiness::checking:
        case RuntimeReadiness::ready:
        case RuntimeReadiness::unavailable:
            break;
    }
    return {};
}

bool blocksPanels(RuntimeReadiness readiness) { return !remedy(readiness).isEmpty(); }

RuntimeReadiness readinessFromDoctor(const LauncherCommandResponse& doctor, bool prefixInUse) {
    if (!doctor.ok) {
        // The runtime or the service itself is not what was shipped: only a new copy helps.
        using kst::contract::ServiceCode;
        if (doctor.isUnavailable() || doctor.serviceCode == ServiceCode::runtime_integrity_failed ||
            doctor.serviceCode == ServiceCode::invalid_runtime_manifest) {
            return RuntimeReadiness::damaged;
        }
        if (prefixInUse && doctor.serviceCode == ServiceCode::unsafe_prefix) return RuntimeReadiness::ready;
        return RuntimeReadiness::unavailable;
    }
    const auto member = [&doctor](const char* object, const char* key) {
        return doctor.data.value(QLatin1String(object)).toObject().value(QLatin1String(key)).toString();
    };
    if (member("runtime", "windows_32bit") == QStringLiteral("unsupported")) return RuntimeReadiness::no32BitSupport;
    if (member("sandbox", "status") == QStringLiteral("unavailable")) return RuntimeReadiness::noSandbox;
    return RuntimeReadiness::ready;
}

std::optional<BridgeTrustRecord> trustedNamesake(const BridgeInspection& file, const QList<BridgeTrustRecord>& trusted,
                                                 const std::function<QString(const QString&)>& lastPathOf) {
    for (const BridgeTrustRecord& record : trusted) {
        if (record.sha256 == file.sha256 || record.version.productName != file.version.productName) continue;
        const QString lastPath = lastPathOf(record.sha256);
        if (record.displayName == file.displayName ||
            (!lastPath.isEmpty() && QFileInfo(lastPath).fileName() == file.displayName)) {
            return record;
        }
    }
    return std::nullopt;
}
