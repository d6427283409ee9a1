#pragma once

#include "api/Json.h"

#include <QMainWindow>
#include <QVector>

class QStackedWidget;
class SessionManager;
class HomePage;
class LoadingPage;
class LoginPage;
class NodesPage;
class SettingsPage;
class TabButton;
class VipPage;

// The only top-level window: a root stack (login, main area, membership, loading) and, in the
// main area, a page stack with the bottom navigation. Pages never talk to each other; the
// window wires their signals to its own handlers.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    enum RootIndex
    {
        ROOT_LOGIN = 0,
        ROOT_MAIN = 1,
        ROOT_VIP = 2,
        ROOT_LOADING = 3
    };

    QStackedWidget *root_stack() const { return _root_stack; }
    QStackedWidget *page_stack() const { return _page_stack; }

    void _show_login();
    void _show_loading();
    void _show_main();
    void _switch_tab(int idx);
    void _open_vip_page();
    void _close_vip_page();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _build_ui();
    QWidget *_build_main_area();
    QWidget *_build_nav_bar();
    void _center_on_screen();

    SessionManager *const _session;
    QStackedWidget *_root_stack = nullptr;
    QStackedWidget *_page_stack = nullptr;
    LoginPage *_login_page = nullptr;
    HomePage *_home_page = nullptr;
    NodesPage *_nodes_page = nullptr;
    SettingsPage *_settings_page = nullptr;
    VipPage *_vip_page = nullptr;
    LoadingPage *_loading_page = nullptr;
    QVector<TabButton *> _tabs;
    bool _centered = false;

    Json _nodes = Json::array();
    Json _selected_node;        // null when nothing is selected
    Json _pending_connect_node; // node to connect after a disconnect, null when none
};
