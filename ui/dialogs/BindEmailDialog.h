#pragma once

#include "ui/workers/WorkerDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SessionManager;

// Binds an e-mail address to the logged-in account: a code is mailed to the address, the user
// types it and confirms. Accepted only by a successful bind, which stores the address in the
// session.
class BindEmailDialog : public WorkerDialog
{
    Q_OBJECT
public:
    static constexpr int COOLDOWN_SECONDS = 60;

    explicit BindEmailDialog(SessionManager *session, QWidget *parent = nullptr);

    int cooldown() const { return _cooldown; }

private Q_SLOTS:
    void _on_send();
    void _tick_cooldown();
    void _start_cooldown(int seconds);
    void _on_bind();
    void _on_bind_ok(const QString &email);
    void _on_bind_error(int code, const QString &message);

private:
    QWidget *_build_code_row();
    QWidget *_build_button_row();
    void _set_status(const QString &text, const char *color);
    // Accepts the dialog after a successful bind, unless it was closed meanwhile.
    void _close_bound();

    SessionManager *const _session;
    QLineEdit *_email_input = nullptr;
    QLineEdit *_code_input = nullptr;
    QPushButton *_send_btn = nullptr;
    QLabel *_status = nullptr;
    QTimer *_cooldown_timer = nullptr;
    int _cooldown = 0;
};
