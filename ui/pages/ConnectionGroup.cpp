#include "ui/pages/ConnectionGroup.h"

#include "tunnel/config/RoutingModeSetting.h"
#include "tunnel/config/XrayConfig.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/RoutingModeDialog.h"
#include "ui/pages/MenuRow.h"

#include <QPointer>

#include <optional>

ConnectionGroup::ConnectionGroup(QWidget *parent) : MenuGroup(parent)
{
    setObjectName(QStringLiteral("connectionGroup"));
    setAccessibleName(QStringLiteral("连接"));
    _mode_row = new MenuRow(QStringLiteral("🌐"), QStringLiteral("代理模式"),
                            mode_subtitle(_mode, _mainland_data));
    _mode_row->setObjectName(QStringLiteral("routingModeRow"));
    connect(_mode_row, &MenuRow::clicked, this, &ConnectionGroup::_choose_mode);
    add_row(_mode_row);
    refresh();
}

QString ConnectionGroup::mode_subtitle(RoutingMode mode, bool mainland_data)
{
    if (mode == RoutingMode::Global)
        return QStringLiteral("全局 · 全部流量经节点");
    if (!mainland_data)
        return QStringLiteral("绕过大陆 · 缺少大陆地址数据");
    return QStringLiteral("绕过大陆 · 国内网站直连");
}

void ConnectionGroup::refresh()
{
    _mode = routing_setting::load();
    const std::optional<geo::Pair> pair = xray::find_geo_pair();
    _mainland_data = pair && pair->has_ip(QLatin1String(geo::MAINLAND));
    _show_mode();
}

void ConnectionGroup::_show_mode()
{
    _mode_row->set_subtitle(mode_subtitle(_mode, _mainland_data));
}

void ConnectionGroup::_choose_mode()
{
    const QPointer<ConnectionGroup> guard(this);
    std::optional<RoutingMode> chosen;
    auto *dialog = new RoutingModeDialog(_mode, window());
    connect(dialog, &QDialog::accepted, this, [&chosen, dialog] { chosen = dialog->chosen; });
    widgets::exec_and_delete(dialog);
    if (!guard || !chosen || *chosen == _mode)
        return;
    _mode = *chosen;
    routing_setting::save(_mode);
    _show_mode();
    Q_EMIT routing_mode_changed(_mode);
}
