#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class MainWindow;
class QAbstractNativeEventFilter;
class QSocketNotifier;

// Every orderly way out takes one path: "退出" in the tray, SIGTERM, SIGINT and SIGHUP, and the
// end of the desktop session (the session manager's commit request; WM_ENDSESSION on Windows). The
// tunnel ends first (core stopped, the user's proxy given back), then the event loop is left with
// status 0; app::finish() stops the service calls after that. One object per process: it owns the
// signal handlers while it lives.
class QuitRequests : public QObject
{
    Q_OBJECT

public:
    // Takes the signals at once; they are acted on once the event loop runs.
    explicit QuitRequests(QObject *parent = nullptr);
    // Gives the three signals back to their default handling.
    ~QuitRequests() override;

    // The window whose tunnel ends on the way out; none before it exists.
    void set_window(MainWindow *window) { _window = window; }

    // The one orderly way out. Calling it again does nothing more.
    void quit();
    // The session is ending and the process may be ended soon after: the tunnel ends now,
    // before the session manager goes on, then quit().
    void end_session();

private:
    void _install_signal_handlers();
    void _remove_signal_handlers();
    void _on_signal();

    QPointer<MainWindow> _window;
    QSocketNotifier *_signal_notifier = nullptr;
    std::unique_ptr<QAbstractNativeEventFilter> _end_session_filter; // Windows
    bool _quitting = false;
};
