/*
 * Turns the bytes a launcher service run printed into one value that callers handle alike, whether
 * or not the service answered. decode() has the shared contract check the envelope, then parses
 * the same bytes again with Qt for the data object. When the check fails it falls back to
 * unavailable(), whose result isUnavailable() recognises.
 */
#include "launcher_command_response.hpp"

#include <QJsonDocument>

#include <string_view>

#include "kst/contract/service_response.hpp"

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

// serviceCode stays empty here because isUnavailable() relies on that as well as on the code text.
LauncherCommandResponse LauncherCommandResponse::unavailable(const QString& message) {
    return LauncherCommandResponse{text(kst::contract::response_schema),
                                   launcher_code::internalCommand,
                                   false,
                                   launcher_code::unavailable,
                                   std::nullopt,
                                   message,
                                   QJsonObject()};
}

bool LauncherCommandResponse::isUnavailable() const { return !serviceCode && code == launcher_code::unavailable; }

// A missing part, a missing key or a value that is not a string falls through Qt's conversions to
// an empty string, so no step needs its own check.
QString LauncherCommandResponse::finding(std::string_view part, std::string_view key) const {
    return data.value(text(part)).toObject().value(text(key)).toString();
}

QString serviceCodeText(kst::contract::ServiceCode code) { return text(kst::contract::code_text(code)); }

LauncherCommandResponse LauncherCommandResponse::decode(const QByteArray& output, int terminationStatus) {
    const auto printed = std::string_view(output.constData(), static_cast<std::size_t>(output.size()));
    if (auto response = kst::contract::decode_service_response(printed)) {
        // The envelope was checked above; "data" is read as the object it is, or left empty.
        const QJsonObject data =
            QJsonDocument::fromJson(output).object().value(text(kst::contract::envelope_key::data)).toObject();
        return LauncherCommandResponse{text(response->schema),
                                       text(response->command),
                                       response->ok,
                                       text(response->code),
                                       kst::contract::service_code_from_text(response->code),
                                       text(response->message),
                                       data};
    }
    // Exit status 0 with unusable output gives unreadableResponse; another status, such as 1,
    // gives noDiagnosticResponse.
    return unavailable(terminationStatus == 0 ? launcher_text::unreadableResponse
                                              : launcher_text::noDiagnosticResponse);
}
