#include "symbols.hpp"

#include <QApplication>
#include <QStyle>

#include <array>

namespace {

struct SymbolIcon {
    QStringView symbol;
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

constexpr std::array symbolIcons{
    SymbolIcon{u"checkmark.circle", "emblem-default", QStyle::SP_DialogApplyButton},
    SymbolIcon{u"checkmark.circle.fill", "emblem-ok", QStyle::SP_DialogApplyButton},
    SymbolIcon{u"hourglass", "appointment-soon", QStyle::SP_BrowserReload},
    SymbolIcon{u"hand.raised.circle", "dialog-question", QStyle::SP_MessageBoxQuestion},
    SymbolIcon{u"hand.raised.fill", "dialog-information", QStyle::SP_MessageBoxInformation},
    SymbolIcon{u"play.circle.fill", "media-playback-start", QStyle::SP_MediaPlay},
    SymbolIcon{u"play.rectangle.fill", "media-playback-start", QStyle::SP_MediaPlay},
    SymbolIcon{u"stop.circle", "media-playback-stop", QStyle::SP_MediaStop},
    SymbolIcon{u"exclamationmark.triangle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    SymbolIcon{u"exclamationmark.triangle.fill", "dialog-warning", QStyle::SP_MessageBoxWarning},
    SymbolIcon{u"ellipsis.circle", "content-loading", QStyle::SP_BrowserReload},
    SymbolIcon{u"checkmark.shield", "security-high", QStyle::SP_DialogApplyButton},
    SymbolIcon{u"checkmark.shield.fill", "security-high", QStyle::SP_DialogApplyButton},
    SymbolIcon{u"exclamationmark.shield.fill", "security-low", QStyle::SP_MessageBoxWarning},
    SymbolIcon{u"macwindow", "video-display", QStyle::SP_ComputerIcon},
    SymbolIcon{u"rectangle.and.hand.point.up.left.filled", "input-tablet", QStyle::SP_DesktopIcon},
    SymbolIcon{u"folder", "document-open", QStyle::SP_DirOpenIcon},
    SymbolIcon{u"stethoscope", "utilities-system-monitor", QStyle::SP_FileDialogInfoView},
    SymbolIcon{u"questionmark.circle", "help-browser", QStyle::SP_DialogHelpButton},
    SymbolIcon{u"questionmark.circle.fill", "help-browser", QStyle::SP_DialogHelpButton},
    SymbolIcon{u"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    SymbolIcon{u"doc.on.doc", "edit-copy", QStyle::SP_FileIcon},
};

}  // namespace

QIcon symbolIcon(QStringView symbol) {
    for (const SymbolIcon& entry : symbolIcons) {
        if (entry.symbol == symbol) {
            return QIcon::fromTheme(QString::fromLatin1(entry.themeName),
                                    QApplication::style()->standardIcon(entry.fallback));
        }
    }
    return {};
}
