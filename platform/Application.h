// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QCoreApplication;
class QObject;

namespace platform {

/// The name the desktop knows the program by: its desktop entry, icon and AppStream id.
inline constexpr char kDesktopFileName[] = "org.quennet.Quennet";

/// Sets the application's name and version, which also name the user's configuration folder
/// (~/.config/Quennet). Needs no application object.
void setApplicationIdentity();

/// Answers --help and --version on standard output before any window system is touched, and
/// an unknown option or an argument with a one-line message on standard error (exit code 2).
/// The toolkit's own options (-platform, -style...) are left to it. Returns the exit code when
/// the program is to end, otherwise nothing.
std::optional<int> answerCommandLine(int argc, char* argv[]);

/// Checks what is left after the toolkit took its own options: an unknown option ends the
/// program with a message and exit code 1; --help-all lists the toolkit's options too.
void checkCommandLine(const QCoreApplication& app);

/// Catches SIGTERM, SIGINT and SIGHUP (a session that logs out) from here on, so that none
/// is lost before the event loop runs: call it first thing.
void catchTerminationSignals();

/// Calls `quit` from whichever event loop runs, a message box's included, for each
/// termination signal caught, also for one caught before this call.
void onTerminationRequest(QObject* context, std::function<void()> quit);

} // namespace platform
