// MainWindow: connection routing, membership expiry and the speed read-out.
#include "ui/window/MainWindow.h"

#include "session/SessionManager.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/VlessConfig.h"
#include "tunnel/core/VpnManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/nodes/NodeRecord.h"

#include <QTimer>

namespace {

const QString HOME_DISCONNECTED = QStringLiteral("disconnected");

// A missing url and one that is not a string both give an empty text, which config_for treats as
// no usable link.
QString url_of(const Json &node)
{
    const auto it = node.find("url");
    return it != node.end() && it->is_string() ? json::to_qstring(it->get<std::string>())
                                               : QString();
}

// The configuration for a node record, or none when its link cannot be used.
std::optional<VlessConfig> config_for(const Json &node)
{
    const QString url = url_of(node);
    if (url.isEmpty())
        return std::nullopt;
    std::optional<VlessConfig> cfg = VlessConfig::from_share_link(url);
    if (!cfg || !cfg->is_valid())
        return std::nullopt;
    // The id comes from the record, not from the link, because _on_probe_round_finished later
    // looks up the connection's delay by it.
    cfg->id = widgets::id_text(node.value("id", Json()));
    // A name in the link wins, then the record's tag, then the placeholder.
    if (cfg->name.isEmpty())
        cfg->name = widgets::has_tag(node) ? widgets::node_tag(node) : QStringLiteral("未知节点");
    return cfg;
}

} // namespace

QString MainWindow::_home_state_for(const QString &vpn_state)
{
    if (vpn_state == QLatin1String("CONNECTING"))
        return QStringLiteral("connecting");
    if (vpn_state == QLatin1String("CONNECTED"))
        return QStringLiteral("connected");
    if (vpn_state == QLatin1String("ERROR"))
        return QStringLiteral("error");
    // DISCONNECTED and any state not named above end here.
    return HOME_DISCONNECTED;
}

// CONNECTING counts as active too, so choosing another node also ends an attempt that is still
// under way.
bool MainWindow::_is_vpn_active() const
{
    const VpnState state = _vpn->state();
    return state == VpnState::CONNECTED || state == VpnState::CONNECTING;
}

void MainWindow::_on_connect_request(const Json &node)
{
    // Anything but an object becomes an empty object, so the lookups that follow need not check
    // the type.
    Json target = node.is_object() ? node : Json::object();
    if (widgets::is_smart_node(target)) {
        target = widgets::pick_smart_node(_nodes, _prober.delays());
        if (target.is_null()) {
            widgets::show_message(this, QStringLiteral("提示"),
                                  QStringLiteral("暂无可用节点，请稍后重试"));
            return;
        }
        // A request for a real node leaves the flag as it was. A replacement chosen by
        // _on_probe_round_finished can thus still count as a pick and be replaced in turn.
        _selection_is_pick = true;
    }
    // The node in use stays shown, even when a newer list no longer offers it.
    _selection_from_store = false;
    _keep_selected_node(target);
    const std::optional<VlessConfig> cfg = config_for(target);
    if (!cfg) {
        widgets::show_message(this, QStringLiteral("节点错误"),
                              QStringLiteral("节点数据解析失败，请刷新后重试"));
        return;
    }
    // Kept apart from the selection, which can change while the tunnel runs: the probe check needs
    // the node that was asked to connect, and how it was chosen.
    _connection_id = cfg->id;
    _connection_is_pick = _selection_is_pick;
    _vpn->start_connect(*cfg);
}

void MainWindow::_on_disconnect()
{
    _vpn->disconnect();
}

void MainWindow::_on_vpn_state_changed(const QString &state, const QString & /*message*/)
{
    _home_page->set_state(_home_state_for(state));
    if (state == QLatin1String("CONNECTED")) {
        // Only smart selection's own pick is ever left for another node.
        _failover.follow(_connection_is_pick ? _connection_id : QString());
        _last_net_sample.reset();
        if (!_speed_timer->isActive())
            _speed_timer->start();
        return;
    }
    if (state != QLatin1String("DISCONNECTED") && state != QLatin1String("ERROR"))
        return;
    _failover.follow(QString());
    _speed_timer->stop();
    _home_page->update_speed(0, 0);
    _last_net_sample.reset();
    if (state == QLatin1String("DISCONNECTED") && !_pending_connect_node.is_null()) {
        const Json node = _pending_connect_node;
        _pending_connect_node = Json();
        _on_connect_request(node);
    }
}

void MainWindow::_on_node_selected(const Json &node)
{
    _selection_is_pick = widgets::is_smart_node(node);
    _keep_selected_node(node);
    _home_page->set_selected_node(node);
    _switch_tab(0);
    // Without a tunnel the choice is just kept and shown; connecting waits for a request from the
    // home page.
    if (!_is_vpn_active())
        return;
    // The disconnect broadcasts DISCONNECTED before it returns, which starts the new node.
    _pending_connect_node = node;
    _vpn->disconnect();
}

void MainWindow::_on_vip_countdown_tick()
{
    const UserSession *session = _session->session();
    // The tunnel is ended only for a session that has a vip_timer and is no longer a member; an
    // empty vip_timer means no cut-off here.
    if (!session || session->vip_timer.isEmpty() || session->is_vip())
        return;
    if (!_is_vpn_active())
        return;
    _vpn->disconnect();
    _home_page->set_state(HOME_DISCONNECTED);
}

void MainWindow::_on_speed_tick()
{
    // An empty source counts as no reading, and the previous sample then stays for the next tick.
    const std::optional<net::ByteCounters> now = _read_counters ? _read_counters() : std::nullopt;
    if (!now)
        return;
    if (_last_net_sample) {
        // A counter that went backwards (an interface went away) gives zero, not a huge figure.
        const auto delta = [](quint64 current, quint64 previous) {
            return current > previous ? double(current - previous) : 0.0;
        };
        // The difference passes for bytes per second because the timer ticks every 1000 ms. Going
        // from 5000 to 12000 gives 7000; falling from 12000 to 800 gives 0.
        _home_page->update_speed(delta(now->received, _last_net_sample->received),
                                 delta(now->sent, _last_net_sample->sent));
    }
    _last_net_sample = now;
}

void MainWindow::_on_probe_result(const QString &id)
{
    const ProbeStatus status = _prober.delays().status(id);
    _failover.note_result(id, status.kind == ProbeStatus::Kind::Reachable, _clock.elapsed());
}

void MainWindow::_on_probe_round_finished()
{
    if (!_failover.round_ended(_vpn->health_check_failed()) || _vpn->state() != VpnState::CONNECTED)
        return;
    const qint64 now = _clock.elapsed();
    // Never back to a node that failed lately: two that fail in turns would switch back and
    // forth.
    QSet<QString> avoided = _failover.avoided(now);
    avoided.insert(_connection_id);
    const Json next = widgets::pick_fastest_real_node(_nodes, _prober.delays(), avoided);
    if (next.is_null()) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Smart selection: node %1 keeps failing its "
                                                     "probe, and no other node answered lately; "
                                                     "staying")
                                          .arg(_connection_id);
        return;
    }
    const QString next_id = widgets::id_text(next.value("id", Json()));
    qCWarning(lcVpn).noquote()
        << QStringLiteral(
               "Smart selection: node %1 keeps failing its probe; switching to node %2 (%3 ms)")
               .arg(_connection_id, next_id)
               .arg(_prober.delays().status(next_id).delay_ms);
    // The home page keeps showing smart selection, or shows the node that replaces its pick.
    if (!widgets::is_smart_node(_home_page->selected_node()) &&
        !_home_page->selected_node().is_null())
        _home_page->set_selected_node(next);
    // The disconnect broadcasts DISCONNECTED before it returns, which starts the new node.
    _pending_connect_node = next;
    _vpn->disconnect();
}

void MainWindow::_on_world_settled()
{
    _probe_nodes(ProbeReason::WorldChanged);
}

void MainWindow::_on_quit()
{
    // A round of measurements or an update of the geo data must neither hold up the end nor
    // leave a core behind: both are stopped here and waited for on the end's shared deadline
    // (see app::finish()), since either can be stuck where no abort reaches (reading the CA
    // file).
    _prober.stop(0);
    _geo_updater.stop(0);
    _pending_connect_node = Json();
    _vpn->disconnect();
}
