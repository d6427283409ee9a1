// MainWindow: start-up login, account switching, data refresh and the welcome dialog.
#include "ui/window/MainWindow.h"

#include "api/ApiClient.h"
#include "session/LoginAnswer.h"
#include "session/SessionManager.h"
#include "tunnel/core/VpnManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/WelcomeDialog.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/LoginPage.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"

#include <QStackedWidget>
#include <QTimer>

#include <utility>

namespace {

// The record in `nodes` with the same id as `node`, or one equal to it when it has no id;
// null when there is none.
Json find_same_node(const Json &nodes, const Json &node)
{
    const QString id = widgets::id_text(node.value("id", Json()));
    for (const Json &candidate : nodes) {
        if (!candidate.is_object())
            continue;
        const bool same = id.isEmpty() ? candidate == node
                                       : widgets::id_text(candidate.value("id", Json())) == id;
        if (same)
            return candidate;
    }
    return Json();
}

} // namespace

QTimer *MainWindow::_make_timer(int interval_ms, void (MainWindow::*handler)())
{
    auto *timer = new QTimer(this);
    timer->setInterval(interval_ms);
    connect(timer, &QTimer::timeout, this, handler);
    return timer;
}

void MainWindow::_start_timers()
{
    _node_refresh_timer = _make_timer(NODE_REFRESH_MS, &MainWindow::_auto_refresh_nodes);
    _user_refresh_timer = _make_timer(USER_REFRESH_MS, &MainWindow::_auto_refresh_user);
    _vip_countdown_timer = _make_timer(VIP_COUNTDOWN_MS, &MainWindow::_on_vip_countdown_tick);
    _speed_timer = _make_timer(SPEED_TICK_MS, &MainWindow::_on_speed_tick);
    _world_round_timer = _make_timer(WORLD_SETTLE_MS, &MainWindow::_on_world_settled);
    _world_round_timer->setSingleShot(true);
    _node_refresh_timer->start();
    _user_refresh_timer->start();
    _vip_countdown_timer->start();
    QTimer::singleShot(STARTUP_DELAY_MS, this, &MainWindow::_startup_decide);
}

bool MainWindow::_is_current_token(const QString &token)
{
    return !token.isEmpty() && api::token() == token;
}

void MainWindow::_startup_decide()
{
    if (_session->is_logged_in())
        _startup_with_session();
    else
        _startup_guest();
}

void MainWindow::_startup_with_session()
{
    _show_stored_nodes();
    _show_main();
    _refresh_on_start();
}

void MainWindow::_startup_guest()
{
    _workers.start(
        [] { return api::post_guest(); },
        [this](const Json &body) {
            const QString token = login_answer::token_of(body);
            if (token.isEmpty()) {
                _startup_guest_failed(-1, QStringLiteral("token empty"));
                return;
            }
            // The service client gets the token together with the session.
            _workers.start(
                [token] { return api::get_me_for(token); },
                [this, token](const Json &me) { _startup_finalize(token, me); },
                [this, token](int, const QString &) { _startup_finalize(token, Json::object()); });
        },
        [this](int code, const QString &msg) { _startup_guest_failed(code, msg); });
}

void MainWindow::_startup_finalize(const QString &token, const Json &me_data)
{
    // A failed write is logged by the store; the login still holds for this run.
    _session->save_from_login(token, me_data);
    _tell_if_login_not_kept();
    const bool show_welcome = login_answer::free_vip_due(me_data);
    const bool is_bind = login_answer::is_bound(me_data);
    // The refresh that follows may overtake the claim; fetch the user again once the claim has
    // gone through, or the new member would be treated as none until the next refresh.
    if (show_welcome)
        _workers.start([token] { return api::patch_claim_vip_for(token); },
                       [this](const Json &) { _auto_refresh_user(); }, nullptr);
    _show_stored_nodes();
    _show_main();
    _refresh_on_start();
    if (show_welcome)
        QTimer::singleShot(WELCOME_DELAY_MS, this,
                           [this, is_bind] { _show_welcome_dialog(is_bind); });
}

void MainWindow::_startup_guest_failed(int /*code*/, const QString & /*msg*/)
{
    // The user carries on by hand on the login page; its own buttons report their errors.
    _login_page->reset();
    _login_page->set_switch_mode(false);
    _show_login();
}

void MainWindow::_refresh_on_start()
{
    _auto_refresh_nodes();
    _auto_refresh_user();
}

void MainWindow::_manual_refresh()
{
    _refresh_pressed = true;
    _refresh_on_start();
}

void MainWindow::_on_login_success(bool show_welcome, bool is_bind)
{
    _tell_if_login_not_kept();
    _login_page->set_switch_mode(false);
    // The list on screen may be another account's.
    _show_stored_nodes();
    _show_main();
    _refresh_on_start();
    if (show_welcome)
        QTimer::singleShot(WELCOME_DELAY_MS, this,
                           [this, is_bind] { _show_welcome_dialog(is_bind); });
}

void MainWindow::_tell_if_login_not_kept()
{
    if (_session->login_is_kept() || _told_login_not_kept)
        return;
    _told_login_not_kept = true;
    // After the window has moved on to the main area: the notice is about this login, not in
    // the way of it.
    QTimer::singleShot(0, this, [this] {
        widgets::show_message(
            this, QStringLiteral("提示"),
            QStringLiteral("登录信息无法保存到本机，磁盘可能已满。本次仍可正常"
                           "使用；请释放磁盘空间，否则下次启动将无法恢复此账号。"));
    });
}

void MainWindow::_on_switch_account()
{
    _login_page->reset();
    _login_page->set_switch_mode(true);
    _show_login();
}

void MainWindow::_on_login_back()
{
    _login_page->set_switch_mode(false);
    _show_root(ROOT_MAIN);
    _switch_tab(2);
}

void MainWindow::_auto_refresh_nodes()
{
    _node_refresh.run([this]() -> Worker * {
        if (!_session->is_logged_in())
            return nullptr;
        const QString token = api::token();
        return _workers.start([] { return api::get_nodes(); },
                              [this, token](const Json &nodes) {
                                  // A list fetched for an account that is no longer logged
                                  // in is dropped.
                                  if (_is_current_token(token))
                                      _on_nodes_loaded(nodes);
                              },
                              [this, token](int, const QString &) {
                                  if (_is_current_token(token))
                                      _on_nodes_failed();
                              });
    });
}

void MainWindow::_on_nodes_loaded(const Json &nodes)
{
    const Json list = nodes.is_array() ? nodes : Json::array();
    // A failed write is logged by the store; the list still serves this run.
    _session->save_nodes(list);
    if (_selection_from_store)
        _confirm_stored_selection(list);
    _apply_nodes(list);
    _probe_nodes(_list_probe_reason());
}

void MainWindow::_on_nodes_failed()
{
    _probe_nodes(_list_probe_reason());
}

ProbeReason MainWindow::_list_probe_reason()
{
    return std::exchange(_refresh_pressed, false) ? ProbeReason::Refresh : ProbeReason::NodeList;
}

void MainWindow::_probe_nodes(ProbeReason reason)
{
    // The list of an account that logged out is nobody's to measure.
    if (!_session->is_logged_in())
        return;
    const QString selected = _selected_node.is_object()
                                 ? widgets::id_text(_selected_node.value("id", Json()))
                                 : QString();
    _prober.probe(reason, widgets::probe_candidates(_nodes), selected);
}

void MainWindow::_show_stored_nodes()
{
    const Json stored = _session->stored_nodes();
    if (_is_vpn_active()) {
        // The tunnel outlives an account switch: the card shows the node in use, now also the
        // new account's selection, until the user picks another.
        _selection_from_store = false;
        _keep_selected_node(_selected_node);
    } else {
        _selected_node = _session->stored_selected_node();
        _selection_from_store = true;
        // Whoever chose it, it is kept as the user's own.
        _selection_is_pick = false;
    }
    _home_page->set_selected_node(_selected_node);
    // Before the first list the node page stays empty, without even the smart entry.
    if (stored.is_array() || !_nodes.empty())
        _apply_nodes(stored.is_array() ? stored : Json::array());
}

void MainWindow::_apply_nodes(const Json &nodes)
{
    _nodes = nodes;
    // Delays are kept for the nodes of the list in use only.
    _prober.retain(widgets::probe_candidates(_nodes));
    _home_page->set_nodes(_nodes);
    if (_selected_node.is_null() || widgets::is_smart_node(_selected_node)) {
        const Json pick = widgets::pick_smart_node(_nodes, _prober.delays());
        if (!pick.is_null()) {
            _keep_selected_node(pick);
            _selection_is_pick = true;
            _home_page->set_selected_node(_selected_node);
        }
    }
    _update_nodes_page();
}

void MainWindow::_confirm_stored_selection(const Json &nodes)
{
    _selection_from_store = false;
    if (!_selected_node.is_object() || widgets::is_smart_node(_selected_node))
        return;
    // The service's record of the same node, which may have changed since it was kept; a node
    // the service no longer offers counts as no selection.
    const Json same = find_same_node(nodes, _selected_node);
    if (same == _selected_node)
        return;
    _keep_selected_node(same);
    _home_page->set_selected_node(_selected_node);
}

void MainWindow::_keep_selected_node(const Json &node)
{
    _selected_node = node;
    _session->save_selected_node(node);
}

bool MainWindow::_session_is_vip() const
{
    const UserSession *session = _session->session();
    return session && session->is_vip();
}

void MainWindow::_update_nodes_page()
{
    const Json selected_id =
        _selected_node.is_object() ? _selected_node.value("id", Json()) : Json();
    QHash<QString, ProbeStatus> qualities;
    for (const ProbeCandidate &node : widgets::probe_candidates(_nodes))
        qualities.insert(node.id, _prober.delays().status(node.id));
    _nodes_page->set_qualities(qualities);
    _nodes_page->update_nodes(_nodes, selected_id, _session_is_vip());
}

void MainWindow::_auto_refresh_user()
{
    _user_refresh.run([this]() -> Worker * {
        if (!_session->is_logged_in())
            return nullptr;
        const QString token = api::token();
        return _workers.start([token] { return api::get_me_for(token); },
                              [this, token](const Json &me) {
                                  if (_is_current_token(token))
                                      _on_user_refreshed(me);
                              },
                              [this, token](int code, const QString &message) {
                                  // An old account's expiry must not log out the account
                                  // that replaced it.
                                  if (_is_current_token(token))
                                      _on_user_refresh_error(code, message);
                              });
    });
}

void MainWindow::_on_user_refreshed(const Json &me_data)
{
    _session->update_from_me(me_data);
    _settings_page->refresh_ui();
    // A membership that began or ended unlocks or locks the nodes now, not at the next list.
    if (_nodes_page->is_vip() != _session_is_vip())
        _update_nodes_page();
    const UserSession *session = _session->session();
    if (session && !session->login_devices.isEmpty() &&
        !session->login_devices.contains(_session->device_id()))
        _on_device_kicked();
}

void MainWindow::_on_user_refresh_error(int code, const QString & /*message*/)
{
    if (code == 410)
        _log_out(QStringLiteral("提示"), QStringLiteral("登录已过期，请重新登录。"));
}

void MainWindow::_on_device_kicked()
{
    _log_out(QStringLiteral("账号异常"),
             QStringLiteral("您的账号已在其他设备登录，当前设备已被退出，请重新登录。"));
}

void MainWindow::_log_out(const QString &title, const QString &text)
{
    _session->clear();
    // The account's nodes are not measured for a user who is logged out, and what was found
    // of them goes. The round ends on its own thread within moments; the window never waits
    // for one that is stuck.
    _prober.stop(0);
    _prober.retain({});
    _world_round_timer->stop();
    _failover.reset();
    // Without a session nothing in the window could stop the tunnel any more (the membership
    // check needs one, and the login page has no power button), so it ends with the session.
    _pending_connect_node = Json();
    _vpn->disconnect();
    // What the core logged is the account holder's browsing: it leaves with them.
    _vpn->remove_core_logs();
    _home_page->set_state(QStringLiteral("disconnected"));
    widgets::show_message(this, title, text);
    // Whatever the page showed before, a logged-out user has no account to go back to.
    _login_page->set_switch_mode(false);
    _show_login();
}

void MainWindow::_show_welcome_dialog(bool is_bind)
{
    widgets::exec_and_delete(new WelcomeDialog(is_bind, this));
}
