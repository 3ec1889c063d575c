#include "DropDownComboBox.h"

namespace platform {

void DropDownComboBox::showPopup()
{
    emit aboutToDropDown();
    QComboBox::showPopup();
}

} // namespace platform
