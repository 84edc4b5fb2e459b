#pragma once

// A shortcut that opens one trusted panel: a desktop entry in the user's
// applications folder whose command starts this program with the panel's
// file. The entry is written so that any file name a desktop can hand over
// (spaces, quotes, percent and dollar signs, backslashes) reaches the
// program exactly as it is on disk.

#include <QString>

#include <tl/expected.hpp>

namespace panel_shortcut {

// One argument of a desktop entry's command line as it stands in the file:
// quoted, with the characters the quoting, the field codes and the file's
// own string escapes would otherwise take, escaped.
QString execArgument(const QString& argument);
// A desktop entry string value (Name, Comment) as it stands in the file.
QString stringValue(const QString& value);
// Why this path cannot be given in a desktop entry, or empty when it can.
QString unsupportedPathReason(const QString& path);

// The whole entry: named `name`, starting `program` with `panelPath`.
QString entryText(const QString& name, const QString& program, const QString& panelPath);

// The user's applications folder (XDG_DATA_HOME/applications).
QString applicationsFolder();
// Where the shortcut of the panel with this fingerprint lives.
QString entryPath(const QString& sha256);

// Writes (or replaces) the panel's shortcut; the path written, or why not.
tl::expected<QString, QString> write(const QString& sha256, const QString& name, const QString& program,
                                     const QString& panelPath);
// Takes the panel's shortcut away; nothing happens when there is none.
void remove(const QString& sha256);

}  // namespace panel_shortcut
