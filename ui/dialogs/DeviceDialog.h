#pragma once

#include "ui/workers/WorkerDialog.h"

class QVBoxLayout;
class SessionManager;

// Lists the devices logged in to the account (as last stored in the session), marks this one
// and lets the user force any other device off-line.
class DeviceDialog : public WorkerDialog
{
    Q_OBJECT
public:
    explicit DeviceDialog(SessionManager *session, QWidget *parent = nullptr);

    // How a card shows an id: short Android ids by their first four characters, long ids cut.
    static QString _fmt_device_id(const QString &device_id);
    // How the kick confirmation shows an id.
    static QString _fmt_confirm_id(const QString &device_id);

private Q_SLOTS:
    void _load_devices();
    void _on_kick(const QString &device_id);
    void _after_kick(const QString &device_id);
    void _show_kick_success();

private:
    QWidget *_build_card(const QString &device_id);
    void _clear_list();

    SessionManager *const _session;
    QVBoxLayout *_list = nullptr;
};
