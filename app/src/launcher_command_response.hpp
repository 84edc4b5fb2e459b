#pragma once

// The decoded answer of one launcher service run.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string_view>

#include "kst/contract/service_code.hpp"
#include "launcher_texts.hpp"

struct LauncherCommandResponse {
    QString schema;
    QString command;
    bool ok = false;
    // The code as printed, which is what people are shown; `serviceCode` is
    // the same code read back, none when it is not one of the service's (a
    // newer service's, or the application's own launcherUnavailable).
    QString code;
    std::optional<kst::contract::ServiceCode> serviceCode;
    QString message;
    // The command's own findings ("data"), empty when it had none.
    QJsonObject data;

    // A failure made up by the application when the service left no usable answer.
    static LauncherCommandResponse unavailable(const QString& message);

    // Turns what the service printed into a response. Any JSON object with the
    // five members of the right types is taken as it stands, whatever its exit
    // status, schema or command; everything else becomes an unavailable
    // response whose message depends on whether the service exited cleanly.
    static LauncherCommandResponse decode(const QByteArray& output, int terminationStatus);

    // Whether this is the application's own answer for a run that left none.
    bool isUnavailable() const;
    // A word or a name among the findings: `key` of the data's object `part`
    // (the names doctor's data uses, kst::contract::doctor_data); empty when
    // the answer has no such text.
    QString finding(std::string_view part, std::string_view key) const;

    friend bool operator==(const LauncherCommandResponse&, const LauncherCommandResponse&) = default;
};

// A service code in the words people are shown, as the service prints it.
QString serviceCodeText(kst::contract::ServiceCode code);

// What the application says in the place of the service when a run left no
// answer: never a command or a code of the service.
namespace launcher_code {
inline const QString internalCommand = QStringLiteral("internal");
inline const QString unavailable = QStringLiteral("launcher_unavailable");
}  // namespace launcher_code
