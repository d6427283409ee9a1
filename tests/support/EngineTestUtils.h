#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QSignalSpy;

// Helpers shared by the connection engine's tests.
namespace engine_test {

// True when every network interface that is up is a loopback one (a private namespace).
bool only_loopback();

// The processes whose command line names this test's xray configuration file: cores started
// by the client under test and still running (or not yet reaped).
QList<qint64> core_processes();
// The same for the node probe's cores, which read a configuration file of their own.
QList<qint64> probe_core_processes();
// The same for the trial starts of the geo data update.
QList<qint64> trial_core_processes();

// Installs an executable "xray" into the user bin folder of the test home.
void install_user_xray(const QString &script);
// The same with the script in the file `path`; stops the test program when it cannot be read.
void install_user_xray_from(const QString &path);

// Runs gsettings with `arguments`; its exit code, -1 when it did not exit normally.
int gsettings(const QStringList &arguments);
// Sets a key, and fails the running test when gsettings refuses.
void gsettings_set(const QString &schema, const QString &key, const QString &value);
// A gsettings value as the tool prints it, e.g. "'manual'".
QString gsettings_value(const QString &schema, const QString &key);
// Every key of org.gnome.system.proxy and its children, as "SCHEMA KEY VALUE" lines.
QString gnome_proxy_settings();

// The recorded state_changed signals as "STATE|message".
QStringList states(const QSignalSpy &spy);
// The state texts only.
QStringList state_names(const QSignalSpy &spy);
// The last recorded state text, empty when there is none.
QString last_state(const QSignalSpy &spy);

} // namespace engine_test
