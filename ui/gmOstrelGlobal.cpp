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
