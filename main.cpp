#include "ui/AppShell.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::apply_identity(application);
    if (const QString notice = app::qt5_mode_notice(); !notice.isEmpty()) {
        std::printf("%s\n", notice.toUtf8().constData());
        std::fflush(stdout);
    }
    application.setWindowIcon(app::_make_orvia_icon());
    app::apply_font(application);
    application.setStyleSheet(app::_global_stylesheet());

    if (app::_is_already_running()) {
        app::show_already_running();
        return 0;
    }

    MainWindow window;
    window.show();
    app::_setup_tray(application, &window);
    return application.exec();
}
