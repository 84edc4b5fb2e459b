#pragma once

// The window names its icons by the symbol names of the product's design.
// Each name maps to one of the application's own icons (SVG in its
// resources), so the window looks the same with any icon theme or none.

#include <QIcon>
#include <QStringList>
#include <QStringView>

QIcon symbolIcon(QStringView symbol);

// Every symbol name that has an icon (for tests).
QStringList knownSymbols();
