// Baseline for scripts/bench-startup: a bare Qt widgets window of the application's size that
// ends the process right after its first paint.
#include "FirstPaintQuit.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(300, 560);
    window.show();
    FirstPaintQuit quitter(&window);
    return application.exec();
}
