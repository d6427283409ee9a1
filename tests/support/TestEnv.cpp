#include "support/TestEnv.h"

#include <QDir>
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
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // Local sockets (the single-instance key) live in the temporary folder too.
    QDir(homeDir().path()).mkpath(QStringLiteral("tmp"));
    qputenv("TMPDIR", path + "/tmp");
    return true;
}();

} // namespace

QString home()
{
    Q_UNUSED(isolated);
    return homeDir().path();
}

} // namespace testenv
