#pragma once

#include "api/Json.h"
#include "ui/workers/WorkerTracker.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SessionManager;

// E-mail and one-time-code login, plus "continue as guest". A finished login saves the session
// and emits `login_success(show_welcome, is_bind)`; the window decides what comes next.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(SessionManager *session, QWidget *parent = nullptr);

    // Back to empty fields and idle buttons. Calls still running finish, but their results are
    // dropped: nothing started before a reset changes the page or logs in.
    void reset();
    // Account-switch mode shows the back button and hides the guest button.
    void set_switch_mode(bool enabled);

    const WorkerTracker &workers() const { return _workers; }

Q_SIGNALS:
    void login_success(bool show_welcome, bool is_bind);
    void back_requested();
    // The free membership was granted: the user object now has a new expiry.
    void free_vip_claimed();

protected:
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void _on_cooldown_tick();

private:
    void _build_ui();
    QWidget *_build_card();
    static QString _input_style();
    static QString _send_btn_style();

    void _show_status(const QString &text, bool success = false);
    // While a login runs, the login and guest buttons are disabled.
    void _set_loading(bool loading);
    // Wraps a result handler so that it runs only if no reset() came between the request and
    // its result.
    template <typename Handler> auto _unless_reset(Handler handler);
    void _on_back();

    void _on_send_code();
    void _start_cooldown(int secs);
    void _on_login();
    void _on_guest_login();
    // Reads the token from a login or guest answer, then fetches the user object.
    void _continue_with_token(const Json &body, const QString &missing_token_text);
    void _finalize_login(const QString &token, const Json &me_data);
    void _claim_vip_async(const QString &token);

    SessionManager *const _session;
    WorkerTracker _workers{this};
    QTimer *const _cooldown_timer;
    int _cooldown_left = 0;
    quint64 _resets = 0; // how many times reset() ran

    QPushButton *_back_btn = nullptr;
    QLineEdit *_email_input = nullptr;
    QLineEdit *_code_input = nullptr;
    QPushButton *_send_code_btn = nullptr;
    QPushButton *_login_btn = nullptr;
    QLabel *_status_label = nullptr;
    QPushButton *_guest_btn = nullptr;
};
