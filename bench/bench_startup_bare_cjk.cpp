// The fair baseline for scripts/bench-startup: the bare window of bench_startup_bare with one
// label of Chinese text in the application's font, so that finding and loading a CJK font is
// a cost of both. Ends the process right after its first paint.
#include "FirstPaintQuit.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The families and size the application asks for (app::apply_font), set here so that the
    // baseline links Qt Widgets alone.
    QFont font;
#ifdef Q_OS_MACOS
    font.setFamilies({"PingFang SC", "Helvetica Neue", "Arial"});
    font.setPointSize(13);
#else
    font.setFamilies({"Microsoft YaHei", "SimHei", "Arial"});
    font.setPointSize(11);
#endif
    QApplication::setFont(font);

    QWidget window;
    window.setFixedSize(300, 560);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("塔维洛 · 选择线路"), &window));
    window.show();
    FirstPaintQuit quitter(&window);
    return application.exec();
}
