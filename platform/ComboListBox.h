#pragma once

#include "ListBox.h"

class QComboBox;

namespace platform {

/// The port and speed lists on a QComboBox. The list's selection event (its Click) is
/// QComboBox::currentIndexChanged: connect the handler to that signal. setCurrentIndex
/// raises it every time, even for the entry already selected, as the operator's choice
/// would; adding items never selects one by itself.
class ComboListBox : public ListBox
{
public:
    explicit ComboListBox(QComboBox* combo);

    void addItem(const QString& text, const QString& toolTip = {}) override;
    int count() const override;
    QString itemText(int index) const override;
    void setCurrentIndex(int index) override;
    int currentIndex() const override;
    QString currentText() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    QComboBox* m_combo;
};

} // namespace platform
