// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsModule.h"
#include "platform/messages/QtMessageBoxes.h"
#include "platform/profile/IniProfile.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "platform/system/Application.h"
#include "platform/system/AtSpiListeners.h"
#include "platform/system/SettingsDirectory.h"
#include "platform/widgets/FixedSizeWindow.h"
#include "settings/clsIniFile.h"
#include "ui/AccessibilityListener.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QAccessible>
#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    platform::catchTerminationSignals();
    platform::setApplicationIdentity();
    // --help and --version must work without a display.
    if (const std::optional<int> exitCode = platform::answerCommandLine(argc, argv))
        return *exitCode;

    // Qt reads the desktop's accessibility setting once, as it starts, and never again: a
    // screen reader started after the program would never hear it. Its bridge runs always
    // instead, and is told nothing while no client listens.
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    platform::checkCommandLine(app);
    static const platform::AtSpiListeners* listeners = new platform::AtSpiListeners(&app);
    AccessibilityListener::set(
        [] { return QAccessible::isActive() && listeners->anyone(); },
        [](QAccessibleEvent* event) { QAccessible::updateAccessibility(event); });
    // The desktop entry's name groups the window and gives it its icon under Wayland; the
    // icon theme has it once installed, the built-in copy serves a portable one.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(platform::kDesktopFileName));
    app.setWindowIcon(QIcon::fromTheme(QString::fromLatin1(platform::kDesktopFileName),
                                       QIcon(QStringLiteral(":/icons/quennet-256.png"))));

    platform::QtMessageBoxes messageBoxes;
    gmOstrelGlobal::useMessageBoxes(&messageBoxes);

    const QString settingsDirectory = platform::settingsDirectory();
    platform::IniProfile profile;
    // The settings file may pin port numbers to devices. The system's devices are listed
    // by the port system's refresh, beside its look at the processes, which then goes on
    // while the window is built.
    platform::PortMap portMap(profile, clsIniFile(profile, settingsDirectory).iniPath(), {});
    platform::SerialPortSystem portSystem(portMap);
    portSystem.refresh();
    gmCommsModule::usePortSystem(&portSystem);
    platform::QtSerialPort port(portMap);

    frmMain window(port, profile, settingsDirectory);
    // Told to end, at any moment, the program ends as through its close box, the port closed
    // first: the open boxes are answered, every event loop left, and the window closed here,
    // outside them. A signal during start-up lets start-up finish first. The port and its
    // locks go before anything that needs the display, which may not answer.
    bool ending = false;
    platform::onTerminationRequest(&window, [&ending, &messageBoxes, &port] {
        ending = true;
        gmCommsModule::CloseCommPort(port);
        messageBoxes.closeAll();
        QCoreApplication::exit(0);
    });
    window.Load();
    platform::keepFixedSizeWhenMaximized(window);
    if (!ending)
        app.exec();
    if (window.isVisible())
        window.close();
    return 0;
}
