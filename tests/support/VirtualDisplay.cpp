#include "support/VirtualDisplay.h"

VirtualDisplay::VirtualDisplay() = default;

VirtualDisplay::~VirtualDisplay()
{
    if (_server.state() != QProcess::NotRunning) {
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished(5000);
        }
    }
}

bool VirtualDisplay::start()
{
    // -displayfd 1: Xvfb picks a free display and prints its number once it is ready.
    // -noreset: without it the server resets when its last client goes, and a program started
    // during that reset cannot connect (a test that ends one instance and starts the next).
    _server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24",
                                           "-nolisten", "tcp", "-noreset"});
    if (!_server.waitForStarted(10000))
        return false;
    QByteArray number;
    while (!number.contains('\n')) {
        if (!_server.waitForReadyRead(20000))
            return false;
        number += _server.readAllStandardOutput();
    }
    _display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

QProcessEnvironment VirtualDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QString VirtualDisplay::xdotool(const QStringList &args, int *exitCode) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), args);
    tool.waitForFinished(30000);
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}
