#include "launcher_state.hpp"

#include <QJsonObject>
#include <QStringList>

#include "kst/contract/doctor_data.hpp"
#include "launcher_texts.hpp"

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
            return readiness_text::damagedRemedy.text();
        case RuntimeReadiness::no32BitSupport:
            return readiness_text::no32BitRemedy.text();
        case RuntimeReadiness::noSandbox:
            return readiness_text::noSandboxRemedy.text();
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
    namespace found = kst::contract::doctor_data;
    const auto is = [](const QString& finding, std::string_view word) {
        return finding == QLatin1String(word.data(), qsizetype(word.size()));
    };
    if (is(doctor.finding(found::part::runtime, found::key::windows_32bit), found::value::unsupported)) {
        return RuntimeReadiness::no32BitSupport;
    }
    if (is(doctor.finding(found::part::sandbox, found::key::status), found::value::unavailable)) {
        return RuntimeReadiness::noSandbox;
    }
    return RuntimeReadiness::ready;
}
