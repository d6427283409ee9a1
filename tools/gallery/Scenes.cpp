/*
 * Keeps a map from scene name to description and factory, which Scene constructors fill and
 * build() and list() read.
 */
#include "Scenes.h"

#include <QMap>

namespace {

struct Entry
{
    QString description;
    Scene::Factory factory;
};

QMap<QString, Entry> &registry()
{
    // Built on first use, so static Scene objects in other files can register whatever order those
    // files are initialised in.
    static QMap<QString, Entry> scenes;
    return scenes;
}

} // namespace

Scene::Scene(const char *name, const char *description, Factory factory)
{
    // insert() replaces an existing entry, so of two scenes with one name the later registration
    // wins.
    registry().insert(QString::fromUtf8(name),
                      {QString::fromUtf8(description), std::move(factory)});
}

QWidget *Scene::build(const QString &name)
{
    const auto it = registry().constFind(name);
    return it == registry().constEnd() ? nullptr : it->factory();
}

QStringList Scene::list()
{
    QStringList lines;
    for (auto it = registry().constBegin(); it != registry().constEnd(); ++it)
        lines << it.key() + QStringLiteral("\t") + it->description;
    return lines;
}
