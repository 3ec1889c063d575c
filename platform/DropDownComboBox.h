// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

namespace platform {

/// A QComboBox that tells when its list is about to open, however the operator opens it
/// (a click, Alt+Down, F4, an assistive tool), before the list shows its entries.
class DropDownComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    /// Emitted before the list opens; entries changed here are the ones shown.
    void aboutToDropDown();
};

} // namespace platform
