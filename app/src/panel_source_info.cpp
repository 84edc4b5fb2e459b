#include "panel_source_info.hpp"

#include <sys/xattr.h>

#include <QtConcurrent/qtconcurrenttask.h>
#include <QFile>
#include <QUrl>

#include <cerrno>

namespace {

enum class AttributeRead { present, absent, unqueryable };

// The extended attribute in which browsers and file managers record the
// address a file was downloaded from.
constexpr const char* downloadOriginAttribute = "user.xdg.origin.url";

// Only the presence of the attribute matters; its value is never read.
AttributeRead readDownloadOriginAttribute(const QByteArray& path) {
    const ssize_t size = ::getxattr(path.constData(), downloadOriginAttribute, nullptr, 0);
    if (size >= 0) return AttributeRead::present;
    // A file system without extended attributes cannot be asked at all; every
    // other failure (no attribute, no file, no permission) means none was found.
    if (errno == ENOTSUP || errno == ENOSYS) return AttributeRead::unqueryable;
    return AttributeRead::absent;
}

}  // namespace

QFuture<PanelSourceInfo> PanelSourceInfo::inspect(const QString& filePath) {
    constexpr int utility = 1;
    return QtConcurrent::task([filePath] { return read(filePath); }).withPriority(utility).spawn();
}

PanelSourceInfo PanelSourceInfo::read(const QString& filePath) {
    return PanelSourceInfo{directoryOf(filePath), downloadOriginStatusOf(filePath), originUrlOf(filePath)};
}

QString PanelSourceInfo::originUrlOf(const QString& filePath) {
    // Written by whoever downloaded the file, so untrusted: read into a
    // bounded buffer, and a longer value is not taken at all.
    constexpr qsizetype limit = 4096;
    QByteArray value(limit, '\0');
    const ssize_t size = ::getxattr(QFile::encodeName(filePath).constData(), downloadOriginAttribute, value.data(),
                                    static_cast<size_t>(value.size()));
    if (size <= 0) return {};
    value.truncate(size);
    return QString::fromUtf8(value).trimmed();
}

QString PanelSourceInfo::originText(const QString& status, const QString& originUrl) {
    const QString host = QUrl(originUrl, QUrl::StrictMode).host();
    if (host.isEmpty()) return status;
    return QStringLiteral("Downloaded from ") + host;
}

QString PanelSourceInfo::directoryOf(const QString& filePath) {
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return filePath.left(slash);
}

QString PanelSourceInfo::downloadOriginStatusOf(const QString& filePath) {
    switch (readDownloadOriginAttribute(QFile::encodeName(filePath))) {
        case AttributeRead::present:
            return launcher_text::downloadOriginPresent;
        case AttributeRead::absent:
            return launcher_text::downloadOriginAbsent;
        case AttributeRead::unqueryable:
            break;
    }
    return launcher_text::downloadOriginUnreadable;
}
