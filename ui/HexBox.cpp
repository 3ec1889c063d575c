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

void HexBox::focusOutEvent(QFocusEvent* event)
{
    // Leaving drops the selection that Tab made; a screen reader would read that out
    // ("unselected") before the control the focus goes to.
    const QSignalBlocker quiet(lineControl(this));
    QLineEdit::focusOutEvent(event);
}
