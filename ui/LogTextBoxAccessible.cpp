// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogTextBoxAccessible.h"

#include "ui/LogTextBox.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Returning null for another class name lets Qt go on to other factories. The cast relies on the
// name having come from the object's own class chain, and the new interface passes to Qt, which
// owns it.
QAccessibleInterface* logTextBoxFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("LogTextBox") && object && object->isWidgetType())
        return new LogTextBoxAccessible(static_cast<LogTextBox*>(object));
    return nullptr;
}

// The answer for a bad offset or a missing neighbour: both offsets become -1 and the string is
// empty. Both pointers must be valid.
QString nothingFound(int* startOffset, int* endOffset)
{
    *startOffset = *endOffset = -1;
    return {};
}

// Assistive technology works in the screen's pixels; Qt 6.4's bridge hands it the
// toolkit's, which differ at a device pixel ratio other than 1. Every screen of a desktop
// shares one ratio, so a point's pixel is the point times that ratio.
qreal ratioOf(const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    // A widget without a screen is treated as having a ratio of 1.
    return screen ? screen->devicePixelRatio() : 1.0;
}

QRect toScreenPixels(const QRect& rect, const QWidget* widget)
{
    const qreal ratio = ratioOf(widget);
    // toAlignedRect rounds outwards so that no partly covered pixel is lost: at ratio 1.25, a left
    // edge of 3 and a width of 10 span 3.75 to 16.25, which becomes 3 to 17.
    return QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio).toAlignedRect();
}

} // namespace

LogTextBoxAccessible::LogTextBoxAccessible(LogTextBox* box)
    : QAccessibleWidget(box, QAccessible::EditableText)
{}

void LogTextBoxAccessible::install()
{
    // The static's initialiser runs once, so repeated calls register the factory a single time.
    // The comma supplies a value because installFactory returns none.
    static const bool installed = (QAccessible::installFactory(logTextBoxFactory), true);
    Q_UNUSED(installed);
}

// The cast holds because the constructor takes nothing but a LogTextBox. Callers use the result
// unchecked, so the box must still exist.
LogTextBox* LogTextBoxAccessible::box() const
{
    return static_cast<LogTextBox*>(widget());
}

QRect LogTextBoxAccessible::rect() const
{
    return toScreenPixels(QAccessibleWidget::rect(), box());
}

QAccessible::State LogTextBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = box()->focusPolicy() != Qt::NoFocus;
    return s;
}

// The viewport and the scroll bar's container would only show up as empty fillers; the
// text interface carries everything.
int LogTextBoxAccessible::childCount() const
{
    return 0;
}

QAccessibleInterface* LogTextBoxAccessible::child(int) const
{
    return nullptr;
}

int LogTextBoxAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

void* LogTextBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast to the text base matters: the result travels as a void pointer, so it must already
    // point at that base and not at the start of this object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void LogTextBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // A selection made backwards has its anchor after its cursor, and the offsets go out in
    // ascending order: anchor 9 and cursor 4 give 4 and 9. No selection, or an index other than 0,
    // gives 0 and 0.
    const qsizetype anchor = box()->anchorPosition();
    const qsizetype cursor = box()->cursorPosition();
    if (selectionIndex != 0 || anchor == cursor)
        return;
    *startOffset = int(std::min(anchor, cursor));
    *endOffset = int(std::max(anchor, cursor));
}

int LogTextBoxAccessible::selectionCount() const
{
    return box()->anchorPosition() != box()->cursorPosition() ? 1 : 0;
}

void LogTextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    // One selection at most: a new one replaces it.
    box()->setSelection(startOffset, endOffset);
}

void LogTextBoxAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the box's real cursor, not the reading position that this class
    // reports as the cursor.
    if (selectionIndex == 0)
        box()->setSelection(box()->cursorPosition(), box()->cursorPosition());
}

void LogTextBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        box()->setSelection(startOffset, endOffset);
}

int LogTextBoxAccessible::cursorPosition() const
{
    // This can differ from the caret while the log follows its end, so it need not match an end of
    // the selection.
    return int(box()->readingPosition());
}

void LogTextBoxAccessible::setCursorPosition(int position)
{
    box()->setSelection(position, position);
}

QString LogTextBoxAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    const int from = std::clamp(startOffset, 0, count);
    // A negative end means the end of the text. Using the clamped start as the lower bound turns a
    // reversed range into an empty one: with 10 characters, 8 to 3 becomes 8 to 8.
    const int to = endOffset < 0 ? count : std::clamp(endOffset, from, count);
    return box()->m_text.mid(from, to - from);
}

int LogTextBoxAccessible::characterCount() const
{
    return int(box()->textLength());
}

// Returns the half-open range around an offset, which callers have checked to be from 0 to the
// length. The box's row and word helpers take absolute positions, so m_base is added going in and
// subtracted coming out.
std::pair<int, int> LogTextBoxAccessible::piece(int offset,
                                                QAccessible::TextBoundaryType type) const
{
    const LogTextBox* b = box();
    const QString& t = b->m_text;
    const int count = int(t.size());
    switch (type) {
    case QAccessible::CharBoundary:
        return {offset, std::min(offset + 1, count)};
    case QAccessible::WordBoundary: {
        // A word and the blanks after it, as the caret moves by word; blanks before the
        // first word are a piece of their own.
        if (count == 0)
            return {0, 0};
        // Searching left from one past the character finds a word that begins exactly at the
        // offset. In "ab cd", offset 3 searches from 4 and gives 3 to 5; offset 5 is first pulled
        // back to the last character and gives the same word.
        const qint64 start = b->wordLeft(b->m_base + std::min(offset, count - 1) + 1);
        return {int(start - b->m_base), int(b->wordRight(start) - b->m_base)};
    }
    case QAccessible::LineBoundary: {
        // A line is a display row, so its bounds move when the width changes the wrapping.
        const int row = b->rowOf(b->m_base + offset);
        return {int(b->rowStart(row) - b->m_base), int(b->rowLimit(row) - b->m_base)};
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
        // Searching from the character before the offset keeps a line break with the paragraph it
        // ends: in "ab\ncd", offset 2 gives 0 to 3 and offset 3 gives 3 to 5. Offset 0 is handled
        // apart because lastIndexOf takes -1 as the last character.
        const int start = offset > 0 ? int(t.lastIndexOf(u'\n', offset - 1)) + 1 : 0;
        const int newline = int(t.indexOf(u'\n', offset));
        return {start, newline < 0 ? count : newline + 1};
    }
    case QAccessible::NoBoundary:
        break;
    }
    return {0, count};
}

QString LogTextBoxAccessible::found(std::pair<int, int> range, int* startOffset,
                                    int* endOffset) const
{
    *startOffset = range.first;
    *endOffset = range.second;
    return box()->m_text.mid(range.first, range.second - range.first);
}

QString LogTextBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    if (offset < 0 || offset > characterCount())
        return nothingFound(startOffset, endOffset);
    return found(piece(offset, boundaryType), startOffset, endOffset);
}

QString LogTextBoxAccessible::textBeforeOffset(int offset,
                                               QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const
{
    if (offset < 0 || offset > characterCount())
        return nothingFound(startOffset, endOffset);
    const int start = piece(offset, boundaryType).first;
    if (start <= 0)
        return nothingFound(startOffset, endOffset);
    // The character just before this piece lies in the previous one: for words in "ab cd", offset
    // 4 has its piece at 3, and offset 2 then yields "ab ".
    return found(piece(start - 1, boundaryType), startOffset, endOffset);
}

QString LogTextBoxAccessible::textAfterOffset(int offset,
                                              QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    if (offset < 0 || offset > count)
        return nothingFound(startOffset, endOffset);
    const int end = piece(offset, boundaryType).second;
    // The exclusive end is where the next piece starts. At the length there is none, so the empty
    // row after a final line break is not reported.
    if (end >= count)
        return nothingFound(startOffset, endOffset);
    return found(piece(end, boundaryType), startOffset, endOffset);
}

QRect LogTextBoxAccessible::characterRect(int offset) const
{
    // The offset at the length is a valid caret place but has no character, hence an empty
    // rectangle.
    if (offset < 0 || offset >= characterCount())
        return {};
    const LogTextBox* b = box();
    const QRect local = b->characterCell(b->m_base + offset);
    return toScreenPixels(QRect(b->viewport()->mapToGlobal(local.topLeft()), local.size()), b);
}

int LogTextBoxAccessible::offsetAtPoint(const QPoint& point) const
{
    const LogTextBox* b = box();
    const qreal ratio = ratioOf(b);
    // Undoes the pixel scaling before mapping: at ratio 1.5, pixel 300 is toolkit coordinate 200.
    const QPointF local = b->viewport()->mapFromGlobal(QPointF(point) / ratio);
    if (!QRectF(b->viewport()->rect()).contains(local))
        return -1;
    // The character under the point, not the nearest gap between characters as a click
    // takes it; past a row's text, its line break (or the row's end).
    const int row = std::clamp(
        b->m_topRow + int(std::floor((local.y() - LogTextBox::kMargin) / b->m_lineHeight)), 0,
        b->rowCount() - 1);
    const qint64 end = b->rowTextEnd(row);
    qreal right = LogTextBox::kMargin;
    // Adds up advances until a character's right edge passes the point. With a margin of 3 and
    // advances of 8, x = 12 is past 11 but before 19, so it hits the second character; a point in
    // the left margin hits the first.
    for (qint64 i = b->rowStart(row); i < end; ++i) {
        right += b->advance(b->charAt(i));
        if (local.x() < right)
            return int(i - b->m_base);
    }
    // On the last row the end can equal the text's end, where no character stands, so the last
    // character is taken. Empty text gives -1, the same as a miss.
    return int(std::min(end, b->endPos() - 1) - b->m_base);
}

void LogTextBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    Q_UNUSED(endIndex);
    if (startIndex < 0 || startIndex > characterCount())
        return;
    // Only the start of the range is brought into view; a start equal to the length is accepted.
    box()->scrollToPosition(box()->m_base + startIndex);
}

QString LogTextBoxAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One plain run: the box has no formatting.
    if (offset < 0 || offset > characterCount())
        return nothingFound(startOffset, endOffset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
