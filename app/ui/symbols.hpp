#pragma once

// The window names its icons by the system-symbol names of the product's
// design. Here each name becomes the closest freedesktop theme icon, with a
// standard style icon as fallback where no icon theme is installed.

#include <QIcon>
#include <QStringView>

QIcon symbolIcon(QStringView symbol);
