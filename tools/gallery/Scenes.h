#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// A scene builds one top-level widget in a given state. Each scene_*.cpp registers its
// scenes with a static Scene object.
class Scene
{
public:
    using Factory = std::function<QWidget *()>;
    // Whether the shown widget of a scene has finished what it does on later turns of the
    // event loop.
    using Finished = std::function<bool(QWidget *built)>;
    Scene(const char *name, const char *description, Factory factory, Finished finished = {});

    static QWidget *build(const QString &name);
    // Whether `built`, the shown widget of scene `name`, looks as the scene describes it. Most
    // are done once built; a main window builds its pages after its first paint, and some
    // scenes finish their state once shown.
    static bool finished(const QString &name, QWidget *built);
    static QStringList list();
};
