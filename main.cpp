#include "ui/gmOstrelGlobal.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(gmOstrelGlobal::gAppTitle);
    window.show();
    return app.exec();
}
