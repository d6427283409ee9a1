#pragma once

#include <QIcon>
#include <QString>

#include <memory>

class QApplication;
class QLocalServer;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class MainWindow;
class QuitRequests;

// Process-level start-up pieces used by main(): identity, font, style, single instance, tray.
namespace app {

inline constexpr char SINGLE_INSTANCE_KEY[] = "Tarvelo_Desktop_SingleInstance_Lock";
// How long the end of the application waits for its threads, all together (see finish()).
inline constexpr int QUIT_WAIT_MS = 1000;

void apply_identity(QApplication &app);
void apply_font(QApplication &app);
QString _global_stylesheet();

// Where the key lives: a socket in the user's runtime folder, or in the application's
// per-user folder where that is unusable; on Windows a named pipe named for the user.
QString _single_instance_name();
// Returns true when another instance of this user holds the key; otherwise takes the key for
// this process (the server is parented to the application object and lives as long as the
// process). A key that another user holds on Windows is not this user's: the start runs
// without one.
bool _is_already_running();
// Shows the "already running" notice and returns when the user closes it.
void show_already_running();

QIcon _make_orvia_icon();

// Tray handling kept apart from QSystemTrayIcon so that it can be driven where no tray exists.
void toggle_window_on_trigger(QWidget *window);
void show_window(QWidget *window);

// The tray's menu: "显示塔维洛" shows `window`, "退出" goes through quit_requests.
QMenu *_make_tray_menu(QWidget *window, QuitRequests *quit_requests);
// Installs the tray icon, whose "退出" goes through quit_requests; returns nullptr when the
// system has no tray.
QSystemTrayIcon *_setup_tray(QApplication &app, QWidget *window, QuitRequests *quit_requests);

// The start-up sequence up to the event loop: identity, icon, font, style, single-instance
// check, main window and tray. Returns no window when another instance runs (after the user
// closed the notice); the caller then ends with status 0.
std::unique_ptr<MainWindow> start(QApplication &app);
// After the event loop: stops every service call and QR download, waits for them, the retired
// connection attempts, the node probe's round and the cores' monitors on one deadline
// (QUIT_WAIT_MS), destroys the window and returns `status`. A thread that cannot be stopped
// ends the process here instead.
int finish(std::unique_ptr<MainWindow> window, int status);

// The one start-up line of a Qt 5 (Windows 7) build; empty for Qt 6.
QString qt5_mode_notice();

} // namespace app
