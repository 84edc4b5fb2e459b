#pragma once

// Texts the window derives from model records. Pure functions of their inputs
// (dateText also of the time zone), so the views stay free of formatting rules.

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

// The first 12 characters of a digest followed by an ellipsis.
QString shortDigest(const QString& digest);

// The digest cut into 8-character groups joined by single spaces; a full
// SHA-256 text gives eight groups, a shorter text a shorter last group.
QString groupedDigest(const QString& digest);

// Whether a fingerprint the user pasted (as a dealer may send it: in groups,
// with colons, in capitals, with the "SHA-256" label in front) is `digest`;
// none while nothing but separators was given.
std::optional<bool> fingerprintMatches(const QString& pasted, const QString& digest);

// The product name (or the file description when there is none), a space and
// the product version (or nothing), without surrounding spaces and tabs.
QString productDescription(const std::optional<QString>& productName, const QString& fileDescription,
                           const std::optional<QString>& productVersion);

// A trust time as a local date and time: abbreviated date, short time, in
// the given locale's conventions.
QString dateText(std::uint64_t unixSeconds, const QLocale& locale = QLocale());
