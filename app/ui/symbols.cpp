#include "symbols.hpp"

#include <array>

namespace {

struct SymbolIcon {
    QStringView symbol;
    QStringView resource;  // below ":/icons/", without ".svg"
};

// Chosen for meaning, not for the design's glyph: a question ("Trust this
// panel?") is never drawn as a check mark, help is a question mark, and a
// warning is amber rather than the red of an error.
constexpr std::array symbolIcons{
    SymbolIcon{u"checkmark.circle", u"ready"},
    SymbolIcon{u"checkmark.circle.fill", u"done"},
    SymbolIcon{u"hourglass", u"busy"},
    SymbolIcon{u"hand.raised.circle", u"waiting"},
    SymbolIcon{u"hand.raised.fill", u"boundaries"},
    SymbolIcon{u"play.circle.fill", u"running"},
    SymbolIcon{u"play.rectangle.fill", u"active-panel"},
    SymbolIcon{u"stop.circle", u"stop"},
    SymbolIcon{u"exclamationmark.triangle", u"warning"},
    SymbolIcon{u"exclamationmark.triangle.fill", u"failed"},
    SymbolIcon{u"ellipsis.circle", u"checking"},
    SymbolIcon{u"checkmark.shield", u"verified-outline"},
    SymbolIcon{u"checkmark.shield.fill", u"verified"},
    SymbolIcon{u"exclamationmark.shield.fill", u"attention"},
    SymbolIcon{u"questionmark.shield", u"trust-question"},
    SymbolIcon{u"application", u"app"},
    SymbolIcon{u"rectangle.and.hand.point.up.left.filled", u"drop-panel"},
    SymbolIcon{u"folder", u"open-folder"},
    SymbolIcon{u"stethoscope", u"diagnostics"},
    SymbolIcon{u"questionmark.circle", u"help"},
    SymbolIcon{u"questionmark.circle.fill", u"help"},
    SymbolIcon{u"arrow.clockwise", u"refresh"},
    SymbolIcon{u"doc.on.doc", u"copy"},
};

}  // namespace

// The icons are compiled into this static library; a resource that nothing
// references would be dropped by the linker, so it is registered explicitly.
static void registerIcons() { Q_INIT_RESOURCE(icons); }

QIcon symbolIcon(QStringView symbol) {
    static const bool registered = (registerIcons(), true);
    (void)registered;
    for (const SymbolIcon& entry : symbolIcons) {
        if (entry.symbol == symbol) {
            return QIcon(QStringLiteral(":/icons/") + entry.resource.toString() + QStringLiteral(".svg"));
        }
    }
    return {};
}

QStringList knownSymbols() {
    QStringList symbols;
    for (const SymbolIcon& entry : symbolIcons) symbols.append(entry.symbol.toString());
    return symbols;
}
