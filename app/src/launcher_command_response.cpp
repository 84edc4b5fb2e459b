#include "launcher_command_response.hpp"

#include <string_view>

#include "kst/strict_json.hpp"

LauncherCommandResponse LauncherCommandResponse::unavailable(const QString& message) {
    return LauncherCommandResponse{QStringLiteral("harlune.kestrune.v1"), QStringLiteral("internal"), false,
                                   QStringLiteral("launcher_unavailable"), message};
}

namespace {

std::optional<LauncherCommandResponse> parseResponse(const QByteArray& output) {
    namespace json = kst::strict_json;
    const auto document = json::parse(std::string_view(output.constData(), static_cast<std::size_t>(output.size())));
    if (!document || !document->is_object()) return std::nullopt;
    auto schema = json::string_member(*document, "schema");
    auto command = json::string_member(*document, "command");
    auto ok = json::bool_member(*document, "ok");
    auto code = json::string_member(*document, "code");
    auto message = json::string_member(*document, "message");
    if (!schema || !command || !ok || !code || !message) return std::nullopt;
    return LauncherCommandResponse{QString::fromStdString(*schema), QString::fromStdString(*command), *ok,
                                   QString::fromStdString(*code), QString::fromStdString(*message)};
}

}  // namespace

LauncherCommandResponse LauncherCommandResponse::decode(const QByteArray& output, int terminationStatus) {
    if (auto response = parseResponse(output)) return *response;
    return unavailable(terminationStatus == 0 ? launcher_text::unreadableResponse
                                              : launcher_text::noDiagnosticResponse);
}
