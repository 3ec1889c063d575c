// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropDownComboBox.h"

#include <QWheelEvent>

namespace platform {

void DropDownComboBox::showPopup()
{
    emit aboutToDropDown();
    // Directly connected slots have finished by now; queued ones would run too late.
    QComboBox::showPopup();
}

void DropDownComboBox::wheelEvent(QWheelEvent* event)
{
    // The base handler, which would move the index, is deliberately not called.
    event->ignore();
}

} // namespace platform
