// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Application.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void describeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Talks to an ICOM transceiver over its CI-V bus through a serial port.\n"
        "Settings live in Ostrel.ini beside the program, or in ~/.config/Quennet/ for an "
        "installed one."));
    parser.addHelpOption();
    parser.addVersionOption();
}

// The toolkit's own options (QGuiApplication, QApplication and the X11 plugin's), which the
// application object takes later; those in the first list take a value.
constexpr std::array<std::string_view, 15> kToolkitOptionsWithValue = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon",   "qwindowtitle",
    "session",       "style",
    "stylesheet",    "display",
    "geometry",      "name",
    "title"};
constexpr std::array<std::string_view, 6> kToolkitFlags = {"reverse", "widgetcount", "nograb",
                                                           "dograb",  "sync",        "testability"};

bool isOneOf(std::string_view name, auto list)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The arguments without the toolkit's options, so that what is left is ours to judge.
QStringList withoutToolkitOptions(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (i > 0 && argument.size() > 1 && argument[0] == '-' && argument != "--") {
            std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
            const bool joined = name.find('=') != std::string_view::npos;
            name = name.substr(0, name.find('='));
            if (isOneOf(name, kToolkitOptionsWithValue)) {
                i += joined ? 0 : 1;
                continue;
            }
            if (isOneOf(name, kToolkitFlags))
                continue;
        }
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

int g_signalSocket = -1;
int g_signalReadSocket = -1;

void onSignal(int)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSocket, &byte, 1);
}

} // namespace

namespace platform {

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Quennet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENNET_VERSION));
}

std::optional<int> answerCommandLine(int argc, char* argv[])
{
    QCommandLineParser parser;
    describeOptions(parser);
    // Judged before the toolkit looks for a display, which it would need to say anything.
    if (!parser.parse(withoutToolkitOptions(argc, argv)) ||
        !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().constFirst());
        std::fprintf(stderr, "quennet: %s\n", qPrintable(error));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // Without an application object the parser does not know the program's name.
        const QString help = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                       QStringLiteral("quennet"));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("quennet %s\n", QUENNET_VERSION);
        return 0;
    }
    return std::nullopt;
}

void checkCommandLine(const QCoreApplication& app)
{
    QCommandLineParser parser;
    describeOptions(parser);
    // Ends the program on an unknown option; answers --help-all, which lists the toolkit's.
    parser.process(app);
}

void catchTerminationSignals()
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0)
        return;
    g_signalSocket = sockets[0];
    g_signalReadSocket = sockets[1];
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void onTerminationRequest(QObject* context, std::function<void()> quit)
{
    if (g_signalReadSocket < 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalReadSocket, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [fd = g_signalReadSocket, quit = std::move(quit)] {
                         char bytes[16];
                         while (::read(fd, bytes, sizeof bytes) > 0) {
                         }
                         quit();
                     });
}

} // namespace platform
