/*
 * Runs the event loop only when a window was made, otherwise exits with 0.
 */
#include "ui/app/AppShell.h"
#include "ui/window/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    auto window = app::start(application);
    if (!window)
        return 0;
    return app::finish(std::move(window), application.exec());
}
