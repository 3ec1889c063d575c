// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

/// A one-line box for one or two hexadecimal digits (the command fields and the two
/// addresses). Assistive technology reads it through HexBoxAccessible: the toolkit's own
/// text interface for a line edit loops for ever on some word and sentence questions.
class HexBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit HexBox(const QString& text, QWidget* parent = nullptr);

    /// Where the character at `offset` is drawn, in the box's coordinates; the offset is
    /// clamped to the text.
    QRect characterCell(int offset) const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
