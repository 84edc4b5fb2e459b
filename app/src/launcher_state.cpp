#include "launcher_state.hpp"

#include <QJsonObject>
#include <QStringList>

#include "kst/contract/service_request.hpp"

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
        case LauncherActivity::settingUp:
            return {"Setting up for first use", "hourglass", true};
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

QString title(FirstUseStep step) {
    switch (step) {
        case FirstUseStep::checkingWine:
            return QStringLiteral("Checking Kestrune\u2019s Wine");
        case FirstUseStep::settingUpWine:
            return QStringLiteral("Setting up Wine");
        case FirstUseStep::makingPanelSpace:
            return QStringLiteral("Making the panel\u2019s own space");
        case FirstUseStep::copyingPanel:
            return QStringLiteral("Copying the panel");
    }
    return {};
}

std::optional<FirstUseStep> firstUseStepFromService(QStringView step) {
    namespace progress_step = kst::contract::progress_step;
    const auto is = [step](std::string_view name) {
        return step == QLatin1String(name.data(), qsizetype(name.size()));
    };
    if (is(progress_step::checking_runtime)) return FirstUseStep::checkingWine;
    if (is(progress_step::setting_up_wine)) return FirstUseStep::settingUpWine;
    if (is(progress_step::making_panel_prefix)) return FirstUseStep::makingPanelSpace;
    if (is(progress_step::copying_panel)) return FirstUseStep::copyingPanel;
    return std::nullopt;
}

bool firstUseSetupNeeded(const LauncherCommandResponse& doctor) {
    // "not_prepared": Wine's pristine prefix, which only appears once complete, is not there.
    return doctor.ok &&
           doctor.data.value(QLatin1String("prefix")).toObject().value(QLatin1String("status")).toString() ==
               QLatin1String("not_prepared");
}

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
