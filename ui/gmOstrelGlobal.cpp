// SPDX-License-Identifier: GPL-3.0-or-later
#include "gmOstrelGlobal.h"

namespace gmOstrelGlobal {

qint16 FilterHexKey(qint16& keyCode, QString text, qint16 maxLength)
{
    if (keyCode == kBackspace)
        return keyCode;

    if (keyCode >= 'a' && keyCode <= 'z')
        keyCode = qint16(keyCode - ('a' - 'A'));

    if (keyCode < 0 || !protocol::isHexDigit(char16_t(keyCode)))
        keyCode = 0;

    if (text.size() >= maxLength)
        keyCode = 0;

    return keyCode;
}

} // namespace gmOstrelGlobal

#include "platform/MessageBoxes.h"

#include <QDebug>

namespace gmOstrelGlobal {

namespace {
platform::MessageBoxes* g_boxes = nullptr;

// Without boxes (a test, or a failure before the window exists) the text would vanish;
// standard error at least keeps it where the operator or a log can see it.
void tellStandardError(const QString& title, const QString& text)
{
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    qWarning().noquote() << title + QStringLiteral(": ") + flat;
}
} // namespace

void useMessageBoxes(platform::MessageBoxes* boxes)
{
    g_boxes = boxes;
}

void ShowMessage(const QString& text)
{
    if (!g_boxes) {
        tellStandardError(gAppTitle, text);
        return;
    }
    g_boxes->show(gAppTitle, text, platform::MessageButtons::Ok, platform::MessageIcon::None);
}

void ShowWarning(const QString& text)
{
    if (!g_boxes) {
        tellStandardError(gAppTitle + QStringLiteral(" Error"), text);
        return;
    }
    const platform::MessageAnswer answer =
        g_boxes->show(gAppTitle + QStringLiteral(" Error"), text,
                      platform::MessageButtons::OkCancel, platform::MessageIcon::Warning);
    if (answer == platform::MessageAnswer::Cancel)
        g_boxes->endProgram();
}

} // namespace gmOstrelGlobal
