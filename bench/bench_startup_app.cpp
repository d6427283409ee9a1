// Start-up probe: the application's real start-up sequence, ending the process right after the
// main window's first paint. Timed against bench_startup_bare by scripts/bench-startup.
#include "ui/app/AppShell.h"
#include "ui/window/MainWindow.h"

#include "FirstPaintQuit.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const auto window = app::start(application);
    if (!window)
        return 1;
    FirstPaintQuit quitter(window.get());
    return application.exec();
}
