#pragma once

#include <QByteArray>
#include <QString>

namespace radio {

// Returns the INI text with key=value set in section, every other byte unchanged: the first
// matching key of the first matching section (names compared without case and surrounding
// blanks, ";" lines being comments) is rewritten in place, a missing key goes after the
// section's last entry, a missing section at the end. New lines use the text's own line
// ending, CR LF for an empty text.
QByteArray withIniValue(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                        const QByteArray& value);

// Applies withIniValue to a file, creating it when missing. Returns an error text, empty on
// success.
QString pinIniValue(const QString& path, const QByteArray& section, const QByteArray& key,
                    const QByteArray& value);

} // namespace radio
