// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Application.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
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

int g_signalSocket = -1;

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
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describeOptions(parser);
    // The toolkit's own options (-platform, -style...) are not known yet: they are checked
    // once the application object has taken them.
    parser.parse(arguments);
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

void onTerminationRequest(QObject* context, std::function<void()> quit)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0)
        return;
    g_signalSocket = sockets[0];
    auto* notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [fd = sockets[1], quit = std::move(quit)] {
                         char bytes[16];
                         while (::read(fd, bytes, sizeof bytes) > 0) {
                         }
                         quit();
                     });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace platform
