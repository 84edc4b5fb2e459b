#include "panel_source_info.hpp"

#include <sys/xattr.h>

#include <QtConcurrent/qtconcurrenttask.h>
#include <QFile>

#include <cerrno>

namespace {

enum class AttributeRead { present, absent, unqueryable };

// Only the presence of the attribute matters; its value is never read.
// A Mac marks downloads with "com.apple.quarantine"; Linux browsers and file
// managers record the download origin in "user.xdg.origin.url".
AttributeRead readQuarantineAttribute(const QByteArray& path) {
#ifdef __APPLE__
    const ssize_t size = ::getxattr(path.constData(), "com.apple.quarantine", nullptr, 0, 0, 0);
#else
    const ssize_t size = ::getxattr(path.constData(), "user.xdg.origin.url", nullptr, 0);
#endif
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
    return PanelSourceInfo{directoryOf(filePath), quarantineStatusOf(filePath)};
}

QString PanelSourceInfo::directoryOf(const QString& filePath) {
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return filePath.left(slash);
}

QString PanelSourceInfo::quarantineStatusOf(const QString& filePath) {
    switch (readQuarantineAttribute(QFile::encodeName(filePath))) {
        case AttributeRead::present:
            return launcher_text::quarantinePresent;
        case AttributeRead::absent:
            return launcher_text::quarantineAbsent;
        case AttributeRead::unqueryable:
            break;
    }
    return launcher_text::quarantineUnreadable;
}
