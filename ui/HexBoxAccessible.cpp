// SPDX-License-Identifier: GPL-3.0-or-later
#include "HexBoxAccessible.h"

#include "ui/HexBox.h"

#include <QAccessible>

#include <algorithm>

namespace {

QAccessibleInterface* hexBoxFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("HexBox") && object && object->isWidgetType())
        return new HexBoxAccessible(static_cast<HexBox*>(object));
    return nullptr;
}

} // namespace

HexBoxAccessible::HexBoxAccessible(HexBox* box) : QAccessibleWidget(box, QAccessible::EditableText)
{}

void HexBoxAccessible::install()
{
    static const bool installed = (QAccessible::installFactory(hexBoxFactory), true);
    Q_UNUSED(installed);
}

HexBox* HexBoxAccessible::box() const
{
    return static_cast<HexBox*>(widget());
}

QAccessible::State HexBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = !box()->isReadOnly();
    s.readOnly = box()->isReadOnly();
    s.multiLine = false;
    s.selectableText = true;
    s.focusable = box()->focusPolicy() != Qt::NoFocus;
    return s;
}

QString HexBoxAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return box()->text();
    return QAccessibleWidget::text(t);
}

void* HexBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void HexBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !box()->hasSelectedText())
        return;
    *startOffset = box()->selectionStart();
    *endOffset = box()->selectionEnd();
}

int HexBoxAccessible::selectionCount() const
{
    return box()->hasSelectedText() ? 1 : 0;
}

void HexBoxAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void HexBoxAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        box()->deselect();
}

void HexBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int count = characterCount();
    const int from = std::clamp(startOffset, 0, count);
    const int to = std::clamp(endOffset, 0, count);
    box()->setSelection(from, to - from);
}

int HexBoxAccessible::cursorPosition() const
{
    return box()->cursorPosition();
}

void HexBoxAccessible::setCursorPosition(int position)
{
    box()->setCursorPosition(std::clamp(position, 0, characterCount()));
}

QString HexBoxAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    const int from = std::clamp(startOffset, 0, count);
    const int to = endOffset < 0 ? count : std::clamp(endOffset, from, count);
    return box()->text().mid(from, to - from);
}

int HexBoxAccessible::characterCount() const
{
    return int(box()->text().size());
}

std::pair<int, int> HexBoxAccessible::piece(int offset, QAccessible::TextBoundaryType type) const
{
    const int count = characterCount();
    const int at = std::clamp(offset, 0, count);
    if (type == QAccessible::CharBoundary)
        return {at, std::min(at + 1, count)};
    // Digits only, on one line: every other piece is the whole text.
    return {0, count};
}

QString HexBoxAccessible::found(std::pair<int, int> range, int* startOffset, int* endOffset) const
{
    *startOffset = range.first;
    *endOffset = range.second;
    return box()->text().mid(range.first, range.second - range.first);
}

QString HexBoxAccessible::nothing(int offset, int* startOffset, int* endOffset) const
{
    // An empty piece where the question was asked, inside the text.
    *startOffset = *endOffset = std::clamp(offset, 0, characterCount());
    return {};
}

QString HexBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                       int* startOffset, int* endOffset) const
{
    return found(piece(offset, boundaryType), startOffset, endOffset);
}

QString HexBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    const int start = piece(offset, boundaryType).first;
    if (start <= 0)
        return nothing(offset, startOffset, endOffset);
    return found(piece(start - 1, boundaryType), startOffset, endOffset);
}

QString HexBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const
{
    const int end = piece(offset, boundaryType).second;
    if (end >= characterCount())
        return nothing(offset, startOffset, endOffset);
    return found(piece(end, boundaryType), startOffset, endOffset);
}

QRect HexBoxAccessible::characterRect(int offset) const
{
    if (offset < 0 || offset >= characterCount())
        return {};
    const QRect local = box()->characterCell(offset);
    return {box()->mapToGlobal(local.topLeft()), local.size()};
}

int HexBoxAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = box()->mapFromGlobal(point);
    if (!box()->rect().contains(local))
        return -1;
    return std::min(box()->cursorPositionAt(local), std::max(characterCount() - 1, 0));
}

void HexBoxAccessible::scrollToSubstring(int, int)
{
    // Two characters always fit.
}

QString HexBoxAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One plain run over the whole text; a run without characters would make a screen
    // reader read its text piece by piece.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
