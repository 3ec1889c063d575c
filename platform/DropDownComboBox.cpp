// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropDownComboBox.h"

namespace platform {

void DropDownComboBox::showPopup()
{
    emit aboutToDropDown();
    QComboBox::showPopup();
}

} // namespace platform
