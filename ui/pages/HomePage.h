#pragma once

#include "api/Json.h"
#include "ui/widgets/FitLabel.h"

#include <QTimer>
#include <QWidget>

#include <utility>

class PowerButton;
class QDialog;
class QFrame;
class QLabel;
class SessionManager;

// The first tab: the selected node, the power button with its status and connected time, and
// the two speed cards. It only asks to connect or disconnect; the window carries that out.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    explicit HomePage(SessionManager *session, QWidget *parent = nullptr);

    // Keeps the list for the random pick when nothing is selected; shows nothing.
    void set_nodes(const Json &nodes);
    // Null or the smart entry show smart selection.
    void set_selected_node(const Json &node);
    // "disconnected", "connecting", "connected" or "error".
    void set_state(const QString &state);
    void update_speed(double down_bps, double up_bps);

    // The dialog that offers the membership page to a user without membership, not yet shown.
    static QDialog *make_vip_required_dialog(QWidget *owner);

    static QString _fmt_speed(double bps);
    static QString _fmt_elapsed(qint64 seconds);

    const Json &selected_node() const { return _selected_node; }
    PowerButton *power_button() const { return _power_btn; }
    QFrame *node_card() const { return _node_card; }
    QLabel *node_flag() const { return _node_flag; }
    QLabel *node_name() const { return _node_name; }
    QLabel *status_label() const { return _status_label; }
    QLabel *timer_label() const { return _timer_label; }
    FitLabel *down_speed_label() const { return _down_card.second; }
    FitLabel *up_speed_label() const { return _up_card.second; }
    bool is_timing() const { return _timer.isActive(); }

Q_SIGNALS:
    void request_connect(const Json &node);
    void request_disconnect();
    void navigate_to_nodes();
    void navigate_to_vip();

private Q_SLOTS:
    void _on_power_click();
    void _on_timer_tick();

private:
    using SpeedCard = std::pair<QFrame *, FitLabel *>;

    QFrame *_build_node_card();
    QLayout *_build_power_column();
    QLayout *_build_speed_row();
    SpeedCard _make_speed_card(const QString &glyph, const QString &caption, const char *colour);
    void _show_smart_selection();
    // The node card is named after the node it shows.
    void _announce_node_name();
    void _show_node_flag(const QString &tag);
    bool _is_member() const;
    void _show_vip_required_dialog();

    SessionManager *_session;
    Json _selected_node;
    Json _nodes = Json::array();
    qint64 _connect_secs = 0;
    QTimer _timer;

    QFrame *_node_card = nullptr;
    QLabel *_node_flag = nullptr;
    QLabel *_node_name = nullptr;
    PowerButton *_power_btn = nullptr;
    QLabel *_status_label = nullptr;
    QLabel *_timer_label = nullptr;
    SpeedCard _down_card{nullptr, nullptr};
    SpeedCard _up_card{nullptr, nullptr};
};
