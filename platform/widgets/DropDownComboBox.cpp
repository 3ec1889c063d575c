// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropDownComboBox.h"

#include <QAbstractItemModel>
#include <QTimer>
#include <QWheelEvent>

namespace platform {

DropDownComboBox::DropDownComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] {
        // Once the change under way is complete, with its selection.
        if (m_openWhenFilled)
            QTimer::singleShot(0, this, &DropDownComboBox::openIfStillWanted);
    });
}

void DropDownComboBox::showPopup()
{
    emit aboutToDropDown();
    m_openWhenFilled = count() == 0;
    if (!m_openWhenFilled)
        QComboBox::showPopup();
}

void DropDownComboBox::openIfStillWanted()
{
    if (!m_openWhenFilled || count() == 0 || !isVisible() || !isEnabled())
        return;
    m_openWhenFilled = false;
    QComboBox::showPopup();
}

void DropDownComboBox::focusOutEvent(QFocusEvent* event)
{
    m_openWhenFilled = false;
    QComboBox::focusOutEvent(event);
}

void DropDownComboBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace platform
