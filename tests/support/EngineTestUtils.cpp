/*
 * Examines and changes the system around an engine under test: it finds running cores through
 * /proc, places a script where a user's own xray would be, runs the gsettings tool and turns
 * recorded signals into strings. The three process queries share one scan and differ only in the
 * configuration path they look for. Those paths and the installed script lie under
 * testenv::home(), so processes started for another home do not match.
 */
#include "support/EngineTestUtils.h"

#include "support/ChildProcess.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>

namespace engine_test {

bool only_loopback()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Interfaces that are down do not count: with lo up and eth0 down the result is true.
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

namespace {

// The processes whose command line names `config`.
QList<qint64> processes_naming(const QByteArray &config)
{
    QList<qint64> found;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Names such as "self" or "sys" are not process ids and fail the conversion.
        if (!numeric)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        // A process may end between the listing and this open; the open then fails and the entry
        // is skipped. The path is searched as plain bytes, so it also matches inside a longer
        // argument.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(config))
            found.append(pid);
    }
    return found;
}

} // namespace

QList<qint64> core_processes()
{
    return processes_naming((testenv::home() + "/.vizurozu/xray/xray_config.json").toUtf8());
}

QList<qint64> probe_core_processes()
{
    return processes_naming((testenv::home() + "/.vizurozu/xray/xray_probe.json").toUtf8());
}

QList<qint64> trial_core_processes()
{
    return processes_naming((testenv::home() + "/.vizurozu/xray/xray_geo_trial.json").toUtf8());
}

void install_user_xray(const QString &script)
{
    const QString dir = testenv::home() + "/.vizurozu/bin";
    QDir().mkpath(dir);
    QFile file(dir + "/xray");
    // A folder that could not be made shows up here too, as the open fails. An earlier script is
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(script.toUtf8());
    // Without the execute permission the file could not be started as a program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void install_user_xray_from(const QString &path)
{
    QFile script(path);
    if (!script.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    install_user_xray(QString::fromUtf8(script.readAll()));
}

int gsettings(const QStringList &arguments)
{
    ChildProcess tool(QStringLiteral("gsettings"), arguments);
    // Forwarding lets the tool's own error text appear in the test's output.
    tool.set_channel_mode(QProcess::ForwardedChannels);
    tool.run();
    return tool.exit_code();
}

void gsettings_set(const QString &schema, const QString &key, const QString &value)
{
    // QCOMPARE returns from this helper only, so the calling test goes on after a failure unless
    // it checks for one.
    QCOMPARE(gsettings({"set", schema, key, value}), 0);
}

QString gsettings_value(const QString &schema, const QString &key)
{
    return QString::fromUtf8(ChildProcess::output_of("gsettings", {"get", schema, key})).trimmed();
}

QString gnome_proxy_settings()
{
    return QString::fromUtf8(
        ChildProcess::output_of("gsettings", {"list-recursively", "org.gnome.system.proxy"}));
}

QStringList states(const QSignalSpy &spy)
{
    QStringList result;
    // Needs a signal with at least two arguments; "Connected" with an empty message becomes
    // "Connected|".
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.at(0).toString() + '|' + arguments.at(1).toString());
    return result;
}

QStringList state_names(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.at(0).toString());
    return result;
}

QString last_state(const QSignalSpy &spy)
{
    // constLast() must not be called on an empty list, hence the check first.
    return spy.isEmpty() ? QString() : spy.constLast().at(0).toString();
}

} // namespace engine_test
