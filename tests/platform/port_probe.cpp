// SPDX-License-Identifier: GPL-3.0-or-later
// The real window, port checks and serial control on a settings file of the caller's, run as
// whichever user the caller starts it as. It starts up as the program does, then:
//   startup  nothing more;
//   pick N   prints "ready", waits for a line on its input, then chooses port N in the port
//            list, as the operator does;
//   repick   closes the port as a removal does, prints "ready", waits for a line, then
//            chooses the port it had again.
// It prints each message box's text (line ends as \r and \n) and then "open=0|1 port=N".
//     port_probe INI LOCKFOLDER startup|pick N|repick
#include "comms/gmCommsModule.h"
#include "platform/IniProfile.h"
#include "platform/PortMap.h"
#include "platform/PortUse.h"
#include "platform/QtSerialPort.h"
#include "platform/SerialPortSystem.h"
#include "support/FakeMessageBoxes.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    FakeMessageBoxes boxes;
    gmOstrelGlobal::useMessageBoxes(&boxes);
    platform::IniProfile profile;
    QStringList locks = platform::PortUse::defaultLockDirectories();
    locks.append(args.at(2));
    platform::PortMap map(profile, args.at(1));
    platform::SerialPortSystem ports(map, locks);
    gmCommsModule::usePortSystem(&ports);
    platform::QtSerialPort port(map, locks);
    frmMain window(port, profile, QFileInfo(args.at(1)).absolutePath());
    window.Load();

    auto* list = window.findChild<QComboBox*>(QStringLiteral("cboPort"));
    auto choose = [&](const QString& number) {
        const int index = list->findText(number);
        if (index < 0) {
            std::printf("not in the list: %s\n", qPrintable(number));
            return;
        }
        list->setCurrentIndex(index);
        QMetaObject::invokeMethod(&window, "cboPort_Click");
    };
    auto waitForTheCaller = [] {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    };
    if (args.at(3) == QLatin1String("pick") && args.size() > 4) {
        waitForTheCaller();
        choose(args.at(4));
    } else if (args.at(3) == QLatin1String("repick")) {
        const QString number = QString::number(port.PortNumber().value);
        (void)port.SetIsOpen(false);
        waitForTheCaller();
        // Chosen from the list as it stands, as the arrow keys on the closed list do: the
        // list is not built again, so only the checks of the choice and the open stand guard.
        choose(number);
    }
    for (QString text : boxes.texts()) {
        text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"));
        std::printf("box: %s\n", qPrintable(text));
    }
    std::printf("open=%d port=%d\n", int(port.IsOpen().value), int(port.PortNumber().value));
    return 0;
}
