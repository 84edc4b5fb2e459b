#pragma once

// Adding Kestrune to the desktop's applications menu (and "Open With" for
// Windows programs) from the window: the bundle's own
// `kestrune-desktop-integration`, found beside the running program, does the
// work, as it does from a terminal. A program that does not run from a
// bundle has no such script, and the window says so.

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// How the window's "Add to Applications Menu" entry stands.
enum class ApplicationsMenuState {
    unavailable,  // not run from a bundle
    unknown,      // not asked yet, or the script did not say
    added,
    notAdded,
    changing,
};

class ApplicationsMenu {
public:
    static inline const QString scriptName = QStringLiteral("kestrune-desktop-integration");

    // `programFolder`: the folder of the running program (a bundle's bin/).
    explicit ApplicationsMenu(const QString& programFolder);

    // The bundle's script; empty when the program does not run from a bundle.
    const QString& script() const { return script_; }
    bool available() const { return !script_.isEmpty(); }

    // Whether the user's applications menu has Kestrune; none when that
    // could not be told (no bundle, or the script did not answer).
    QCoro::Task<std::optional<bool>> isAdded() const;

    struct Outcome {
        bool ok = false;
        // What went wrong, in the script's own words; empty on success.
        QString error;
    };
    // Adds (or removes) Kestrune for the current user.
    QCoro::Task<Outcome> change(bool add) const;

private:
    QString script_;
};
