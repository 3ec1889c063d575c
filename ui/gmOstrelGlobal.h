// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/CivText.h"

#include <QString>

namespace platform {
class MessageBoxes;
}

/// Program-wide procedures and state of the window's module: the hexadecimal key filter,
/// the two message boxes, the application title and the current CI-V addresses.
namespace gmOstrelGlobal {

inline constexpr char kApplicationTitle[] = "Quennet v1.2";

/// Caption of the window and title of every message box; set first thing at start-up.
inline QString gAppTitle = QString::fromLatin1(kApplicationTitle);

/// The radio's CI-V address: the destination of every frame.
inline quint8 gRadioAddress = protocol::kDefaultRadioAddress;
/// The computer's CI-V address: the source of every frame.
inline quint8 gControllerAddress = protocol::kDefaultControllerAddress;

inline constexpr qint16 kBackspace = 8;

/// Decides one typed character of a hexadecimal box. Returns (and leaves in keyCode)
/// 8 for backspace, the upper-case code of a hexadecimal digit, or 0 to refuse the key:
/// any other character, or any character but backspace once `text` holds `maxLength`
/// characters or more (a selection that the key would replace is not taken into account).
qint16 FilterHexKey(qint16& keyCode, QString text, qint16 maxLength);

/// Where ShowMessage and ShowWarning show their boxes; the program installs the real
/// toolkit boxes at start, tests install a fake.
void useMessageBoxes(platform::MessageBoxes* boxes);

/// A modal box with the text, titled gAppTitle, with an OK button and no icon.
void ShowMessage(const QString& text);

/// A modal warning titled gAppTitle + " Error", OK (default) and Cancel, exclamation icon.
/// Cancel, Escape or the close button end the program at once.
void ShowWarning(const QString& text);

} // namespace gmOstrelGlobal
