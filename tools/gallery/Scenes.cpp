#include "Scenes.h"
#include "ui/pages/HomePage.h"
#include "ui/window/MainWindow.h"

#include <QMap>

namespace {

struct Entry
{
    QString description;
    Scene::Factory factory;
    Scene::Finished finished;
};

QMap<QString, Entry> &registry()
{
    // Built on first use, so static Scene objects in other files can register whatever order those
    // files are initialised in.
    static QMap<QString, Entry> scenes;
    return scenes;
}

} // namespace

Scene::Scene(const char *name, const char *description, Factory factory, Finished finished)
{
    registry().insert(QString::fromUtf8(name),
                      {QString::fromUtf8(description), std::move(factory), std::move(finished)});
}

QWidget *Scene::build(const QString &name)
{
    const auto it = registry().constFind(name);
    return it == registry().constEnd() ? nullptr : it->factory();
}

bool Scene::finished(const QString &name, QWidget *built)
{
    // The pages a window does not show at its first paint are built after it.
    if (qobject_cast<MainWindow *>(built) && !built->findChild<HomePage *>())
        return false;
    const auto it = registry().constFind(name);
    return it == registry().constEnd() || !it->finished || it->finished(built);
}

QStringList Scene::list()
{
    QStringList lines;
    for (auto it = registry().constBegin(); it != registry().constEnd(); ++it)
        lines << it.key() + QStringLiteral("\t") + it->description;
    return lines;
}
