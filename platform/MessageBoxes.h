// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace platform {

enum class MessageButtons
{
    Ok,
    OkCancel, // OK is the default button
};

enum class MessageIcon
{
    None,
    Warning,
};

enum class MessageAnswer
{
    Ok,
    Cancel, // also Escape and the box's close button
};

/// Modal message boxes and the immediate end of the program.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    /// Shows a modal box and waits for the operator's answer.
    virtual MessageAnswer show(const QString& title, const QString& text, MessageButtons buttons,
                               MessageIcon icon) = 0;
    /// Ends the program at once: no unload handling, no destructors. A test fake records
    /// the call and returns.
    virtual void endProgram() = 0;
};

} // namespace platform
