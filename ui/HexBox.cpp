// SPDX-License-Identifier: GPL-3.0-or-later
#include "HexBox.h"

#include "ui/HexBoxAccessible.h"

#include <QFocusEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

// The line edit's own editing object, whose selection signal the line edit turns into a
// selection event for assistive technology.
QObject* lineControl(QLineEdit* box)
{
    for (QObject* child : box->children()) {
        if (child->inherits("QWidgetLineControl"))
            return child;
    }
    return nullptr;
}

} // namespace

HexBox::HexBox(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    HexBoxAccessible::install();
}

QRect HexBox::characterCell(int offset) const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QString value = text();
    const int at = std::clamp(offset, 0, int(value.size()));
    const QFontMetrics metrics = fontMetrics();
    // The box keeps two pixels either side of its text, as QLineEdit draws it.
    const int left =
        contents.left() + textMargins().left() + 2 + metrics.horizontalAdvance(value.left(at));
    const int width = at < value.size() ? metrics.horizontalAdvance(value.at(at)) : 1;
    const int top = contents.top() + (contents.height() - metrics.height() + 1) / 2;
    return {left, top, width, metrics.height()};
}

// Tab selects the whole text on the way in and the selection goes on the way out. Told as
// selection changes, a screen reader reads them on top of the focus ("E0 selected" before
// the box's name, "unselected" before the next control's); the focus itself tells the
// selection already.
void HexBox::focusInEvent(QFocusEvent* event)
{
    {
        const QSignalBlocker quiet(lineControl(this));
        QLineEdit::focusInEvent(event);
    }
    update();
}

void HexBox::focusOutEvent(QFocusEvent* event)
{
    {
        const QSignalBlocker quiet(lineControl(this));
        QLineEdit::focusOutEvent(event);
    }
    update();
}
