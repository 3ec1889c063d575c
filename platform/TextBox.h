// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace platform {

/// A multi-line text box used as a log. Positions and lengths count characters.
class TextBox
{
public:
    virtual ~TextBox() = default;

    virtual bool isVisible() const = 0;
    virtual qsizetype textLength() const = 0;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    /// Replaces the text by its last `count` characters.
    virtual void keepLast(qsizetype count) = 0;
    /// Puts the insertion point at `position` with nothing selected.
    virtual void setCursorPosition(qsizetype position) = 0;
    /// Inserts at the insertion point and leaves it after the inserted text.
    virtual void insertText(const QString& text) = 0;
    /// Scrolls so that the insertion point is in view.
    virtual void ensureCursorVisible() = 0;

    /// True while the operator holds a place in the box (a selection, or a view scrolled
    /// away from the end) that appends must not take away.
    virtual bool holdsPlace() const { return false; }
    /// Adds text at the end, leaving the insertion point, the selection and the view as
    /// they are. Only called while holdsPlace() is true.
    virtual void appendKeepingPlace(const QString& text)
    {
        setCursorPosition(textLength());
        insertText(text);
    }
};

} // namespace platform
