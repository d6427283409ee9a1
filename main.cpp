#include "ui/AppShell.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const auto window = app::start(application);
    if (!window)
        return 0;
    return application.exec();
}
