/*
 * Starts Xvfb, learns the display number from its output and runs X tools against that display.
 * start() must succeed first, because environment(), which run() and xdotool() rely on, takes
 * DISPLAY from the number it stored.
 */
#include "support/VirtualDisplay.h"

VirtualDisplay::VirtualDisplay() = default;

VirtualDisplay::~VirtualDisplay()
{
    _server.stop(5000);
}

bool VirtualDisplay::start()
{
    // The newline shows that the number is complete: of "12\n" a first read might hold just "1",
    // which would name display :1 and not :12.
    if (!_server.start() ||
        !_server.wait_for_output([](const QByteArray &out) { return out.contains('\n'); }, 20000))
        return false;
    _display = QStringLiteral(":") + QString::fromLatin1(_server.output().trimmed());
    return true;
}

QProcessEnvironment VirtualDisplay::environment() const
{
    // The copy is taken on each call, so variables the test has changed since then reach the next
    // child too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QString VirtualDisplay::xdotool(const QStringList &args, int *exitCode) const
{
    return run(QStringLiteral("xdotool"), args, exitCode);
}

QString VirtualDisplay::run(const QString &program, const QStringList &args, int *exitCode) const
{
    ChildProcess tool(program, args);
    tool.set_environment(environment());
    tool.run(30000);
    if (exitCode)
        *exitCode = tool.exit_code();
    return QString::fromUtf8(tool.output()).trimmed();
}
