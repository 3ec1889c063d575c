// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace platform {

/// A drop-down list that accepts only its items (the port and speed lists).
class ListBox
{
public:
    virtual ~ListBox() = default;

    virtual void addItem(const QString& text, const QString& toolTip = {}) = 0;
    /// Puts an entry before the one at `index` (at the end for count()); the selected
    /// entry stays selected, and nothing is selected by it. Raises no selection event.
    virtual void insertItem(int index, const QString& text, const QString& toolTip = {}) = 0;
    /// Removes one entry; nothing is selected when it was the selected one. Raises no
    /// selection event.
    virtual void removeItem(int index) = 0;
    /// Removes every entry; nothing is selected afterwards. Raises no selection event.
    virtual void clear() = 0;
    virtual int count() const = 0;
    virtual QString itemText(int index) const = 0;
    /// Selects an entry; raises the list's selection event as a choice by the operator would.
    virtual void setCurrentIndex(int index) = 0;
    /// Selects an entry (-1: none) without a selection event, for a list filled again.
    virtual void selectQuietly(int index) = 0;
    virtual int currentIndex() const = 0;
    /// Text of the selected entry, empty when nothing is selected.
    virtual QString currentText() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace platform
