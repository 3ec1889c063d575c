// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

#include <utility>

class LogTextBox;

/// What assistive technology sees of a LogTextBox: read-only, multi-line, focusable text
/// with its caret and selection. Lines are the rows as the box wraps them; paragraphs (and
/// sentences) are the lines between line breaks. Offsets count characters of the box's
/// current text.
class LogTextBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LogTextBoxAccessible(LogTextBox* box);

    /// Registers the factory that gives every LogTextBox this interface; once is enough.
    static void install();

    /// Extents are in the screen's pixels, whatever the device pixel ratio.
    QRect rect() const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    using QAccessibleWidget::text;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    LogTextBox* box() const;
    // The piece of the given kind that holds `offset`, as [start, end); the pieces of each
    // kind cover the text without gaps.
    std::pair<int, int> piece(int offset, QAccessible::TextBoundaryType type) const;
    QString found(std::pair<int, int> range, int* startOffset, int* endOffset) const;
};
