// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MessageBoxes.h"

#include <QMessageBox>
#include <QPointer>

#include <vector>

namespace platform {

/// The toolkit's modal message boxes. Escape and the close button answer Cancel in an
/// OK/Cancel box (and OK in an OK-only box, its only button).
class QtMessageBoxes : public MessageBoxes
{
public:
    MessageAnswer show(const QString& title, const QString& text, MessageButtons buttons,
                       MessageIcon icon) override;
    /// Ends the process with exit code 0 without returning: no destructors, no
    /// aboutToQuit, no atexit handlers, no buffered output flushed by us.
    [[noreturn]] void endProgram() override;

    /// For a program told to end: answers every open box OK (never Cancel, which would end
    /// it without closing the port), and from now on writes a box's text to standard error
    /// instead of waiting for an answer.
    void closeAll();

private:
    std::vector<QPointer<QMessageBox>> m_open; // oldest first
    bool m_ending = false;
};

} // namespace platform
