#include "comms/gmCommsModule.h"
#include "platform/IniProfile.h"
#include "platform/PortMap.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtSerialPort.h"
#include "platform/SerialPortSystem.h"
#include "settings/clsIniFile.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    platform::QtMessageBoxes messageBoxes;
    gmOstrelGlobal::UseMessageBoxes(&messageBoxes);

    const QString programDirectory = platform::ProgramDirectory();
    platform::IniProfile profile;
    // The settings file may pin port numbers to devices.
    platform::PortMap portMap(profile, clsIniFile(profile, programDirectory).IniPath());
    platform::SerialPortSystem portSystem(portMap);
    gmCommsModule::UsePortSystem(&portSystem);
    platform::QtSerialPort port(portMap);

    frmMain window(port, profile, programDirectory);
    window.Load();
    return app.exec();
}
