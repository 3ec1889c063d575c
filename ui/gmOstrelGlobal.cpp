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
platform::MessageBoxes* gBoxes = nullptr;

// Without boxes (a test, or a failure before the window exists) the text would vanish;
// standard error at least keeps it where the operator or a log can see it.
void tellStandardError(const QString& title, const QString& text)
{
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    qWarning().noquote() << title + QStringLiteral(": ") + flat;
}
} // namespace

void UseMessageBoxes(platform::MessageBoxes* boxes)
{
    gBoxes = boxes;
}

void ShowMessage(const QString& text)
{
    if (!gBoxes) {
        tellStandardError(gAppTitle, text);
        return;
    }
    gBoxes->Show(gAppTitle, text, platform::MessageButtons::Ok, platform::MessageIcon::None);
}

void ShowWarning(const QString& text)
{
    if (!gBoxes) {
        tellStandardError(gAppTitle + QStringLiteral(" Error"), text);
        return;
    }
    const platform::MessageAnswer answer =
        gBoxes->Show(gAppTitle + QStringLiteral(" Error"), text, platform::MessageButtons::OkCancel,
                     platform::MessageIcon::Warning);
    if (answer == platform::MessageAnswer::Cancel)
        gBoxes->EndProgram();
}

} // namespace gmOstrelGlobal
