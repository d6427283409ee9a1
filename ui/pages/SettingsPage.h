#pragma once

#include "tunnel/config/RoutingMode.h"

#include <QWidget>

class ConnectionGroup;
class MenuRow;
class SessionManager;
class VipCard;

// The "设置" tab: the membership card, the account actions (bind an e-mail address, manage
// devices), the connection preferences (see ConnectionGroup), the About box and the account
// switch. Reads everything from the session store and
// never calls the service itself.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(SessionManager *session, QWidget *parent = nullptr);

    // Shows the current session on the card and decides which account rows are offered.
    void refresh_ui();

    VipCard *vip_card() const { return _vip_card; }
    MenuRow *bind_email_row() const { return _bind_row; }
    MenuRow *device_row() const { return _device_row; }
    ConnectionGroup *connection_group() const { return _connection; }
    // What the About box says.
    static QString about_text();

Q_SIGNALS:
    void switch_account();
    void open_vip();
    // The user chose another routing mode (kept already).
    void routing_mode_changed(RoutingMode mode);

private Q_SLOTS:
    void _on_bind_email();
    void _on_device_manager();
    void _on_about();

private:
    QWidget *_build_header();
    QWidget *_build_content();
    QWidget *_build_switch_row();

    SessionManager *const _session;
    VipCard *_vip_card = nullptr;
    MenuRow *_bind_row = nullptr;
    MenuRow *_device_row = nullptr;
    ConnectionGroup *_connection = nullptr;
};
