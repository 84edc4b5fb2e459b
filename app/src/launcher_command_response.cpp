#include "launcher_command_response.hpp"

#include <QJsonDocument>

#include <string_view>

#include "kst/contract/service_response.hpp"

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

LauncherCommandResponse LauncherCommandResponse::unavailable(const QString& message) {
    return LauncherCommandResponse{text(kst::contract::response_schema), QStringLiteral("internal"), false,
                                   QStringLiteral("launcher_unavailable"), message, QJsonObject()};
}

LauncherCommandResponse LauncherCommandResponse::decode(const QByteArray& output, int terminationStatus) {
    const auto printed = std::string_view(output.constData(), static_cast<std::size_t>(output.size()));
    if (auto response = kst::contract::decode_service_response(printed)) {
        // The envelope was checked above; "data" is read as the object it is, or left empty.
        const QJsonObject data = QJsonDocument::fromJson(output).object().value(QStringLiteral("data")).toObject();
        return LauncherCommandResponse{text(response->schema), text(response->command), response->ok,
                                       text(response->code), text(response->message), data};
    }
    return unavailable(terminationStatus == 0 ? launcher_text::unreadableResponse
                                              : launcher_text::noDiagnosticResponse);
}
