/*
 * Shows the one scene named on the command line, dressed with the application's identity, icon,
 * font and stylesheet. A wrong argument count prints the scene list, an unknown name an error, and
 * both exit with 2.
 */
#include "Scenes.h"
#include "ui/app/AppShell.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::apply_identity(application);
    application.setWindowIcon(app::_make_orvia_icon());
    app::apply_font(application);
    application.setStyleSheet(app::_global_stylesheet());

    // Qt has already removed the options it handles itself, so two entries mean the program and a
    // scene name.
    const QStringList args = application.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tarvelo-gallery SCENE\nscenes:\n%s\n",
                     Scene::list().join('\n').toUtf8().constData());
        return 2;
    }
    QWidget *widget = Scene::build(args.at(1));
    if (!widget) {
        std::fprintf(stderr, "unknown scene: %s\n", args.at(1).toUtf8().constData());
        return 2;
    }
    // Nothing here deletes the widget, so closing it has to.
    widget->setAttribute(Qt::WA_DeleteOnClose);
    widget->show();
    return application.exec();
}
