// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/LogTextBox.h"

#include <QString>
#include <QStringView>

// The box's display rows against its text: each row is the text that follows the row before
// it, less a line break between them; the rows reach the end of the text; and in hex text no
// row starts between two digits, so a byte's two digits stay on one row. Empty when all of
// that holds, else what does not.
inline QString rowsProblem(const LogTextBox& box, const QString& text)
{
    const auto isHexDigit = [](QChar c) { return QStringLiteral("0123456789ABCDEF").contains(c); };
    qsizetype pos = 0;
    for (int row = 0; row < box.rowCount(); ++row) {
        if (text.mid(pos, 2) == QLatin1String("\r\n"))
            pos += 2;
        else if (text.mid(pos, 1) == QLatin1String("\n"))
            pos += 1;
        const QString rowText = box.rowText(row);
        if (text.mid(pos, rowText.size()) != rowText)
            return QStringLiteral("row %1 is \"%2\", the text at %3 \"%4\"")
                .arg(QString::number(row), rowText.left(20), QString::number(pos),
                     text.mid(pos, 20));
        if (pos > 0 && pos < text.size() && isHexDigit(text.at(pos - 1)) &&
            isHexDigit(text.at(pos)))
            return QStringLiteral("row %1 starts inside a byte: \"%2\" / \"%3\"")
                .arg(row)
                .arg(row > 0 ? box.rowText(row - 1).right(8) : QString(), rowText.left(8));
        pos += rowText.size();
    }
    const QStringView rest = QStringView(text).mid(pos);
    if (!rest.isEmpty() && rest != u"\r\n" && rest != u"\n")
        return QStringLiteral("the rows end at %1 of %2 characters").arg(pos).arg(text.size());
    return {};
}
