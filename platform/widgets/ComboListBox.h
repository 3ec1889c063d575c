// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ListBox.h"

class QComboBox;

namespace platform {

/// The port and speed lists on a QComboBox. A selection by the program (setCurrentIndex)
/// emits QComboBox::currentIndexChanged every time, even for the entry already selected;
/// adding items never selects one by itself. The operator's choices come as
/// QComboBox::activated, which is what the window's list handlers listen to.
class ComboListBox : public ListBox
{
public:
    explicit ComboListBox(QComboBox* combo);

    void addItem(const QString& text, const QString& toolTip = {}) override;
    void insertItem(int index, const QString& text, const QString& toolTip = {}) override;
    void removeItem(int index) override;
    void clear() override;
    int count() const override;
    QString itemText(int index) const override;
    void setCurrentIndex(int index) override;
    void selectQuietly(int index) override;
    int currentIndex() const override;
    QString currentText() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    QComboBox* m_combo;
};

} // namespace platform
