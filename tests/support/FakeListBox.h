// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ListBox.h"

#include <QList>
#include <QStringList>

#include <functional>

/// A drop-down list in memory. setCurrentIndex counts as a selection event and calls
/// onSelect, as a choice by the operator would; nothing is selected until set.
class FakeListBox : public platform::ListBox
{
public:
    void addItem(const QString& text, const QString& toolTip = {}) override
    {
        items.append(text);
        toolTips.append(toolTip);
    }
    void insertItem(int index, const QString& text, const QString& toolTip = {}) override
    {
        items.insert(index, text);
        toolTips.insert(index, toolTip);
        if (current >= index)
            ++current;
    }
    void removeItem(int index) override
    {
        items.removeAt(index);
        toolTips.removeAt(index);
        current = current == index ? -1 : current > index ? current - 1 : current;
    }
    void clear() override
    {
        items.clear();
        toolTips.clear();
        current = -1;
    }
    int count() const override { return int(items.size()); }
    QString itemText(int index) const override { return items.value(index); }
    void setCurrentIndex(int index) override
    {
        current = (index >= 0 && index < count()) ? index : -1;
        ++selectionEvents;
        if (onSelect)
            onSelect();
    }
    void selectQuietly(int index) override
    {
        current = (index >= 0 && index < count()) ? index : -1;
    }
    int currentIndex() const override { return current; }
    QString currentText() const override { return items.value(current); }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override { enabled = value; }

    QStringList items;
    QStringList toolTips;
    int current = -1;
    bool enabled = true;
    int selectionEvents = 0;
    std::function<void()> onSelect;
};
