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
    Scene(const char *name, const char *description, Factory factory);

    static QWidget *build(const QString &name);
    static QStringList list();
};
