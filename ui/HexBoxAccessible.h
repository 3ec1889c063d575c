// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

class HexBox;

/// What assistive technology sees of a HexBox: editable one-line text, one word long.
/// Every question about a piece of its text has an answer inside the text, whatever the
/// offset: a word, sentence, line or paragraph is the whole text, and one plain run of
/// attributes covers it, so a screen reader reads the value whole.
class HexBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit HexBoxAccessible(HexBox* box);

    /// Registers the factory that gives every HexBox this interface; once is enough.
    static void install();

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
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
    HexBox* box() const;
    // The piece of the given kind that holds `offset` (clamped to the text), as [start, end).
    std::pair<int, int> piece(int offset, QAccessible::TextBoundaryType type) const;
    QString found(std::pair<int, int> range, int* startOffset, int* endOffset) const;
    QString nothing(int offset, int* startOffset, int* endOffset) const;
};
