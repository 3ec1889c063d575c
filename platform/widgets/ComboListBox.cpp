// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComboListBox.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace platform {

ComboListBox::ComboListBox(QComboBox* combo) : m_combo(combo) {}

void ComboListBox::addItem(const QString& text, const QString& toolTip)
{
    insertItem(m_combo->count(), text, toolTip);
}

void ComboListBox::insertItem(int index, const QString& text, const QString& toolTip)
{
    // QComboBox selects the first item added to an empty list, with a selection event;
    // here nothing is selected until the program or the operator selects it.
    const int before = m_combo->currentIndex();
    const QSignalBlocker blocker(m_combo);
    m_combo->insertItem(index, text);
    if (!toolTip.isEmpty())
        m_combo->setItemData(index, toolTip, Qt::ToolTipRole);
    m_combo->setCurrentIndex(before < 0 ? -1 : (index <= before ? before + 1 : before));
}

void ComboListBox::removeItem(int index)
{
    const int before = m_combo->currentIndex();
    const QSignalBlocker blocker(m_combo);
    m_combo->removeItem(index);
    // QComboBox would select a neighbour of the entry taken away.
    m_combo->setCurrentIndex(before == index || before < 0 ? -1
                             : index < before              ? before - 1
                                                           : before);
}

void ComboListBox::clear()
{
    const QSignalBlocker blocker(m_combo);
    m_combo->clear();
}

int ComboListBox::count() const
{
    return m_combo->count();
}

QString ComboListBox::itemText(int index) const
{
    return m_combo->itemText(index);
}

void ComboListBox::setCurrentIndex(int index)
{
    if (m_combo->currentIndex() == index)
        emit m_combo->currentIndexChanged(index);
    else
        m_combo->setCurrentIndex(index);
}

void ComboListBox::selectQuietly(int index)
{
    const QSignalBlocker blocker(m_combo);
    m_combo->setCurrentIndex(index);
}

int ComboListBox::currentIndex() const
{
    return m_combo->currentIndex();
}

QString ComboListBox::currentText() const
{
    return m_combo->currentIndex() < 0 ? QString() : m_combo->currentText();
}

bool ComboListBox::isEnabled() const
{
    return m_combo->isEnabled();
}

void ComboListBox::setEnabled(bool enabled)
{
    m_combo->setEnabled(enabled);
}

} // namespace platform
