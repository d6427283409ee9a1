/*
 * Reaches the proxy keys by running gsettings as a child process. read() takes one listing,
 * indexes it by "SCHEMA KEY" and looks up each wanted key, so the values come back in the caller's
 * order. write() runs one command per value, in list order, so the keys change one after another.
 */
#include "tunnel/proxy/GnomeSettingsTool.h"

#include "api/Json.h"
#include "tunnel/proxy/SystemProxyCommand.h"

#include <QHash>

#include <stdexcept>

namespace system_proxy {
namespace {

const QString GSETTINGS = QStringLiteral("gsettings");
const QString PROXY_SCHEMA = QStringLiteral("org.gnome.system.proxy");

// "org.gnome.system.proxy.http port" -> {"org.gnome.system.proxy.http", "port"}
QStringList schema_and_key(const QString &key)
{
    const int space = key.indexOf(QLatin1Char(' '));
    return {key.left(space), key.mid(space + 1)};
}

} // namespace

QStringList GnomeSettingsTool::read(const QStringList &keys)
{
    // One call lists the schema and its children as "SCHEMA KEY VALUE" lines.
    const CommandResult listing =
        run_command(GSETTINGS, {QStringLiteral("list-recursively"), PROXY_SCHEMA});
    if (listing.exit_code != 0)
        throw std::runtime_error("gsettings cannot list org.gnome.system.proxy");
    QHash<QString, QString> listed;
    for (const QString &line : listing.output.split(QLatin1Char('\n'))) {
        // The second space ends the key, and later ones belong to the value:
        // "org.gnome.system.proxy ignore-hosts ['a', 'b']" gives the value "['a', 'b']". A blank
        // line has no space and is skipped.
        const int first = line.indexOf(QLatin1Char(' '));
        const int second = line.indexOf(QLatin1Char(' '), first + 1);
        if (first > 0 && second > first)
            listed.insert(line.left(second), line.mid(second + 1).trimmed());
    }
    QStringList values;
    for (const QString &key : keys) {
        const auto it = listed.constFind(key);
        // One missing key fails the whole read, so a returned list matches `keys` entry for entry.
        if (it == listed.constEnd())
            throw std::runtime_error(json::to_std(QStringLiteral("gsettings has no ") + key));
        values.append(*it);
    }
    return values;
}

void GnomeSettingsTool::write(const QList<GnomeValue> &values)
{
    for (const GnomeValue &value : values) {
        run_command(GSETTINGS, QStringList{QStringLiteral("set")} + schema_and_key(value.key) +
                                   QStringList{value.value});
    }
}

} // namespace system_proxy
