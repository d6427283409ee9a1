#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace testenv {
namespace {

// Every test process runs with HOME, APPDATA and XDG_CONFIG_HOME in a temporary folder, set
// before main() so that no test can reach the real user's files or proxy settings.
QTemporaryDir &homeDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarvelo-test-home-XXXXXX"));
    return dir;
}

const bool isolated = [] {
    const QByteArray path = homeDir().path().toUtf8();
    qputenv("HOME", path);
    qputenv("APPDATA", path + "/AppData");
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    // GNOME's settings stay in memory, where nothing can reach a real session's; a test that
    // switches the proxy gets a session's dconf of its own (testenv::use_private_dconf()).
    qputenv("GSETTINGS_BACKEND", "memory");
    // Temporary files and local sockets (the single-instance key) stay in there too.
    QDir home(homeDir().path());
    home.mkpath(QStringLiteral("tmp"));
    qputenv("TMPDIR", path + "/tmp");
    home.mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", path + "/runtime");
    // The machine's desktop and session bus are not the test's: GNOME's path unless a test
    // asks for KDE, and no message reaches a real desktop.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

} // namespace

QString home()
{
    Q_UNUSED(isolated);
    return homeDir().path();
}

} // namespace testenv
