#include "launcher_state.hpp"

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
            break;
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
    }
    return QStringLiteral("exclamationmark.shield.fill");
}
