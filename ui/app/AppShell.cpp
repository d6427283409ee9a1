#include "ui/app/AppShell.h"

#include "tunnel/core/VpnManager.h"
#include "tunnel/core/XrayProcess.h"
#include "tunnel/guard/CrashRecovery.h"
#include "ui/access/AccessibleFactory.h"
#include "ui/app/QuitRequests.h"
#if defined(Q_OS_WIN)
#include "ui/app/CurrentUser_win32.h"
#include "ui/app/InstancePipe_win32.h"
#endif
#include "tunnel/config/XrayConfig.h"
#include "ui/widgets/Assets.h"
#include "ui/widgets/Palette.h"
#include "ui/window/MainWindow.h"
#include "ui/workers/NetworkThreads.h"
#include "ui/workers/WorkerTracker.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStandardPaths>
#include <QSysInfo>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

bool is_macos()
{
    return QSysInfo::kernelType() == QLatin1String("darwin");
}

QPixmap mascot_pixmap()
{
    QPixmap pixmap(256, 256);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    font.setPointSize(180);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromUtf8(widgets::MASCOT_EMOJI));
    return pixmap;
}

// How long a start waits for another start's check to end.
constexpr int LOCK_WAIT_MS = 5000;

// Where the key and its lock live: the user's runtime folder, or where that is unusable (Qt
// then gives none) the application's per-user folder, owner-only. Never a folder others can
// write to: another user could plant a key there that stops every start.
QString instance_folder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString own = xray::app_data_dir();
    if (!QDir().mkpath(own) ||
        !QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner))
        qWarning().noquote() << QStringLiteral("Cannot make %1 owner-only").arg(own);
    return own;
}

// Beside the key.
QString instance_lock_path()
{
    return QDir(instance_folder())
        .filePath(QString::fromLatin1(SINGLE_INSTANCE_KEY) + QStringLiteral(".lock"));
}

#if defined(Q_OS_WIN)
// Holds the taken pipe for as long as the application object lives.
class PipeKeeper : public QObject
{
public:
    PipeKeeper(std::unique_ptr<InstancePipe> pipe, QObject *parent)
        : QObject(parent), _pipe(std::move(pipe))
    {}

private:
    std::unique_ptr<InstancePipe> _pipe;
};

// A named pipe of the user's own, made as its first instance; the server found is checked to
// be the user's.
bool another_instance_holds(const QString &name)
{
    const QString user = current_user_sid();
    switch (find_pipe_server(name, user)) {
    case PipeHolder::User:
    case PipeHolder::Busy:
        return true;
    case PipeHolder::Stranger:
        qWarning().noquote() << QStringLiteral(
                                    "The single-instance key %1 is held by another user; "
                                    "running without it")
                                    .arg(name);
        return false;
    case PipeHolder::Nobody:
        break;
    }
    QString error;
    std::unique_ptr<InstancePipe> pipe = InstancePipe::take(name, user, &error);
    if (!pipe) {
        qWarning().noquote()
            << QStringLiteral("Cannot take the single-instance key %1: %2").arg(name, error);
        return false;
    }
    new PipeKeeper(std::move(pipe), QCoreApplication::instance());
    return false;
}
#else
// A local socket in the user's own folder.
bool another_instance_holds(const QString &name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) {
        probe.abort();
        return true;
    }
    // Only an entry that nobody serves is a crashed instance's: one that took no connection
    // in time belongs to a running instance that is busy.
    const QLocalSocket::LocalSocketError error = probe.error();
    if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError)
        return true;
    QLocalServer::removeServer(name);
    auto *server = new QLocalServer(QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Each probe is taken and closed at once, so that no number of later starts can fill the
    // queue of waiting connections and make the key look free.
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *connection = server->nextPendingConnection()) {
            connection->abort();
            connection->deleteLater();
        }
    });
    if (!server->listen(name)) {
        // Nothing answered the probe: this start runs, only without the key.
        qWarning().noquote() << QStringLiteral("Cannot take the single-instance key %1: %2")
                                    .arg(name, server->errorString());
        delete server;
    }
    return false;
}
#endif

} // namespace

void apply_identity(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Tarvelo"));
    app.setApplicationDisplayName(QStringLiteral("塔维洛"));
    app.setOrganizationName(QStringLiteral("Tarvelo"));
    app.setApplicationVersion(QStringLiteral("1.0.0"));
}

void apply_font(QApplication &app)
{
    QFont font;
    if (is_macos()) {
        font.setFamilies({"PingFang SC", "Helvetica Neue", "Arial"});
        font.setPointSize(13);
    } else {
        font.setFamilies({"Microsoft YaHei", "SimHei", "Arial"});
        font.setPointSize(11);
    }
    app.setFont(font);
}

QString _global_stylesheet()
{
    return QStringLiteral(R"(
QScrollBar:vertical { background: #1A2D45; width: 6px; border-radius: 3px; }
QScrollBar::handle:vertical { background: #4FC3F7; border-radius: 3px; min-height: 30px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QToolTip { background: #1A2D45; color: #E3F2FD; border: 1px solid #4FC3F7; border-radius: 6px; padding: 4px 8px; font-size: 12px; }
QLineEdit { background: #1A2D45; color: #E3F2FD; border: 1px solid #2D4A6E; border-radius: 8px; padding: 8px 12px; font-size: 13px; selection-background-color: #4FC3F7; }
QLineEdit:focus { border: 1.5px solid #4FC3F7; }
QLineEdit::placeholder { color: #6B8EAE; }
QPushButton { background: #2D2250; color: #FFFFFF; border: none; border-radius: 8px; padding: 9px 20px; font-size: 13px; font-weight: bold; }
QPushButton:hover { background: #3D3070; }
QPushButton:pressed { background: #1E1638; }
QPushButton:disabled { background: #2D4A6E; color: #6B8EAE; }
QMessageBox { background: #0D1B2A; color: #E3F2FD; }
QMessageBox QLabel { color: #E3F2FD; font-size: 13px; }
)");
}

QString _single_instance_name()
{
    const QString key = QString::fromLatin1(SINGLE_INSTANCE_KEY);
#if defined(Q_OS_WIN)
    // Pipe names are machine-wide: another user's owner-only pipe of the same name would keep
    // this user from taking the key at all.
    const QString user = current_user_sid();
    return user.isEmpty() ? key : key + QLatin1Char('-') + user;
#else
    // The user's own folder: a shared temporary folder would let another user's start see (or
    // take) this user's key.
    return QDir(instance_folder()).filePath(key);
#endif
}

bool _is_already_running()
{
    const QString name = _single_instance_name();
    // Two starts a few milliseconds apart must not both find the key free: the check and the
    // taking of the key are one step under a lock file. A crashed holder's lock is stale and
    // taken over.
    QLockFile check(instance_lock_path());
    if (!check.tryLock(LOCK_WAIT_MS))
        qWarning("Cannot lock the single-instance check (error %d); checking without it",
                 int(check.error()));
    return another_instance_holds(name);
}

void show_already_running()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("塔维洛"),
                    QStringLiteral("塔维洛已经在运行中。"));
    // Its own icon, not only the application's fallback: the notice is the one window of
    // this start.
    box.setWindowIcon(_make_orvia_icon());
    box.exec();
}

QIcon _make_orvia_icon()
{
    if (const auto pixmap = widgets::load_pixmap(QStringLiteral("icon.png")))
        return QIcon(*pixmap);
    return QIcon(mascot_pixmap());
}

void show_window(QWidget *window)
{
    window->showNormal();
    window->activateWindow();
    window->raise();
}

void toggle_window_on_trigger(QWidget *window)
{
    if (window->isVisible() && !window->isMinimized())
        window->hide();
    else
        show_window(window);
}

QMenu *_make_tray_menu(QWidget *window, QuitRequests *quit_requests)
{
    auto *menu = new QMenu(window);
    menu->setAccessibleName(QStringLiteral("塔维洛"));
    QObject::connect(menu->addAction(QStringLiteral("显示塔维洛")), &QAction::triggered, window,
                     [window] { show_window(window); });
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, quit_requests,
                     &QuitRequests::quit);
    return menu;
}

QSystemTrayIcon *_setup_tray(QApplication &app, QWidget *window, QuitRequests *quit_requests)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    // Owned by the window, so it goes before the window's menu does: a tray that outlived its
    // menu crashed on the way out.
    auto *tray = new QSystemTrayIcon(_make_orvia_icon(), window);
    tray->setToolTip(QStringLiteral("塔维洛"));

    tray->setContextMenu(_make_tray_menu(window, quit_requests));

    QObject::connect(tray, &QSystemTrayIcon::activated, window,
                     [window](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             toggle_window_on_trigger(window);
                     });
    tray->show();
    app.setQuitOnLastWindowClosed(false);
    return tray;
}

std::unique_ptr<MainWindow> start(QApplication &app)
{
    apply_identity(app);
    if (const QString notice = qt5_mode_notice(); !notice.isEmpty()) {
        std::printf("%s\n", notice.toUtf8().constData());
        std::fflush(stdout);
    }
    apply_font(app);
    app.setStyleSheet(_global_stylesheet());
    access::install();
    // Before anything else can be left behind: a quit signal from here on takes the orderly
    // way out, once the event loop runs.
    auto *const quit_requests = new QuitRequests(&app);
    // Before any window is shown, the notice of a second start included.
    app.setWindowIcon(_make_orvia_icon());

    if (_is_already_running()) {
        show_already_running();
        return nullptr;
    }
    auto window = std::make_unique<MainWindow>();
    // Every way out ("退出", a quit signal, the session's end, or closing the window without a
    // tray) ends the tunnel first: a system proxy left pointing at a stopped core would break
    // the user's internet.
    quit_requests->set_window(window.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window.get(), &MainWindow::_on_quit);
    // What is not seen at the first paint waits until after it (or until it is clear that no
    // paint comes soon, see MainWindow::first_painted). Only the one instance may stop
    // a core or give back a proxy that an earlier run left; that runs before anything else can
    // use the local ports (the start-up login comes 200 ms after the window).
    QObject::connect(window.get(), &MainWindow::first_painted, window.get(),
                     [&app, window = window.get(), quit_requests] {
                         CrashRecovery::run_at_startup();
                         _setup_tray(app, window, quit_requests);
                     });
    window->show();
    return window;
}

int finish(std::unique_ptr<MainWindow> window, int status)
{
    // Every call is stopped before any is waited for, and all share one deadline: a call that
    // ignores its abort (a stalled proxy lookup) must not hold the quit once per owner.
    const QDeadlineTimer deadline(QUIT_WAIT_MS);
    NetworkThreads::abort_all();
    const bool attempts_ended =
        get_vpn_manager()->wait_for_attempts(int(std::max<qint64>(0, deadline.remainingTime())));
    // The node probe's round and the geo data's update were stopped on the way here; either may
    // be stuck reading a file.
    if (attempts_ended && NetworkThreads::wait_until_idle(deadline) &&
        window->node_prober().wait_for_end(deadline) &&
        window->geo_updater().wait_for_end(deadline) && XrayProcess::wait_for_monitors(deadline)) {
        // Nothing runs any more: the pages' and dialogs' ends have nothing left to wait for.
        window.reset();
        return status;
    }
    // A thread is held in a system call that cannot be aborted (a name or proxy lookup). The
    // tunnel is already given back; ending here is safer than tearing Qt down under it.
    qWarning("A network call, a node probe, a geo update or a core's monitor did not end in time; "
             "ending now");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

QString qt5_mode_notice()
{
#if QT_VERSION_MAJOR < 6
    return QStringLiteral("Tarvelo: running in Windows 7 (Qt 5) mode");
#else
    return QString();
#endif
}

} // namespace app
