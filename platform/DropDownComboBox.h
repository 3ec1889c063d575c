// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

namespace platform {

/// A QComboBox that tells when its list is about to open, however the operator opens it
/// (a click, Alt+Down, F4, an assistive tool), before the list shows its entries. The wheel
/// does not change its choice: a notch passing over the port list would open another port
/// (raising DTR and RTS there), over the speed list change the line's speed. It goes to
/// what lies beneath, as a scroll area that scrolls.
class DropDownComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;

signals:
    /// Emitted before the list opens; entries changed here are the ones shown.
    void aboutToDropDown();
};

} // namespace platform
