// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

namespace platform {

/// A QComboBox that tells when its list is about to open, however the operator opens it
/// (a click, Alt+Down, F4, an assistive tool), before the list shows its entries. The wheel
/// does not change its choice: a notch passing over the port list would open another port
/// (raising DTR and RTS there), over the speed list change the line's speed. It goes to
/// what lies beneath, as a scroll area that scrolls. A list with no entry yet when asked to
/// open (its entries still being looked for) opens when the first comes, unless the focus
/// has left it meanwhile: an empty QComboBox does not open at all.
class DropDownComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit DropDownComboBox(QWidget* parent = nullptr);

    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

signals:
    /// Emitted before the list opens; entries changed here are the ones shown.
    void aboutToDropDown();

private:
    void openIfStillWanted();

    bool m_openWhenFilled = false;
};

} // namespace platform
