#include "gmOstrelGlobal.h"

namespace gmOstrelGlobal {

qint16 FilterHexKey(qint16& keyCode, QString text, qint16 maxLength)
{
    if (keyCode == kBackspace)
        return keyCode;

    if (keyCode >= 'a' && keyCode <= 'z')
        keyCode = qint16(keyCode - ('a' - 'A'));

    const bool isHexDigit =
        (keyCode >= '0' && keyCode <= '9') || (keyCode >= 'A' && keyCode <= 'F');
    if (!isHexDigit)
        keyCode = 0;

    if (text.size() >= maxLength)
        keyCode = 0;

    return keyCode;
}

} // namespace gmOstrelGlobal

#include "platform/MessageBoxes.h"

namespace gmOstrelGlobal {

namespace {
platform::MessageBoxes* gBoxes = nullptr;
}

void UseMessageBoxes(platform::MessageBoxes* boxes)
{
    gBoxes = boxes;
}

void ShowMessage(const QString& text)
{
    if (!gBoxes)
        return;
    gBoxes->Show(gAppTitle, text, platform::MessageButtons::Ok, platform::MessageIcon::None);
}

void ShowWarning(const QString& text)
{
    if (!gBoxes)
        return;
    const platform::MessageAnswer answer =
        gBoxes->Show(gAppTitle + QStringLiteral(" Error"), text, platform::MessageButtons::OkCancel,
                     platform::MessageIcon::Warning);
    if (answer == platform::MessageAnswer::Cancel)
        gBoxes->EndProgram();
}

} // namespace gmOstrelGlobal
