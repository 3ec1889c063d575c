// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MessageBoxes.h"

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
};

} // namespace platform
