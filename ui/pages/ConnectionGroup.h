#pragma once

#include "tunnel/config/RoutingMode.h"
#include "ui/pages/MenuGroup.h"

class MenuRow;

// The settings page's "连接" group: how the tunnel behaves, one row per preference (for now the
// routing mode). Each row keeps its preference itself and says what changed.
class ConnectionGroup : public MenuGroup
{
    Q_OBJECT
public:
    explicit ConnectionGroup(QWidget *parent = nullptr);

    // Reads the kept preferences and the geo data in use anew.
    void refresh();

    RoutingMode routing_mode() const { return _mode; }
    MenuRow *mode_row() const { return _mode_row; }

    // The subtitle of the mode row for a mode, and whether the mainland's address data is there.
    static QString mode_subtitle(RoutingMode mode, bool mainland_data);

Q_SIGNALS:
    // The user chose another mode; it is kept already.
    void routing_mode_changed(RoutingMode mode);

private:
    void _choose_mode();
    void _show_mode();

    MenuRow *_mode_row = nullptr;
    RoutingMode _mode = RoutingMode::BypassMainland;
    bool _mainland_data = true;
};
