#pragma once

#include "tunnel/probe/ProbeStatus.h"
#include "ui/pages/nodes/QualitySummary.h"
#include "ui/selection/Node.h"
#include "ui/widgets/Flags.h"

#include <QAbstractListModel>
#include <QMetaType>
#include <QMultiHash>

#include <vector>

Q_DECLARE_METATYPE(ProbeStatus)

// The node list as the page shows it, one entry a row: the smart-selection entry, then the
// nodes grouped by region in the order the regions first occur, each group under its heading.
// A new list resets the model; a probe result or another selection changes only the rows it
// concerns. A row of a real node is locked for users without membership.
class NodeListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class Kind
    {
        Smart,   // the smart-selection entry, always first
        Heading, // a region's heading
        Node,    // a node of the list
    };
    enum Role
    {
        KindRole = Qt::UserRole + 1, // Kind, as an int
        IdRole,                      // QString: the node's id text ("-1" for the smart entry)
        TagRole,                     // QString: the tag its flag is found by
        SmartRole,   // bool: shows the smart entry's name and icon (the entry, or a node of its id)
        QualityRole, // ProbeStatus: what the node probe found (the best one, for the smart entry)
        LockedRole,  // bool
        SelectedRole, // bool
        NodeRole,     // int: the node's place in nodes(); -1 for the smart entry and headings
    };

    explicit NodeListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A new list, the id text of the selection ("-1" for the smart entry, "" for none) and the
    // membership flag.
    void set_nodes(std::vector<selection::Node> nodes, const QString &selected_id, bool is_vip);
    void set_selected_id(const QString &selected_id);
    // What the node probe found for the node with this id; the smart entry shows the best.
    void set_quality(const QString &id, const ProbeStatus &status);
    // Every node's at once (a missing id: not measured).
    void set_qualities(const QHash<QString, ProbeStatus> &statuses);

    const std::vector<selection::Node> &nodes() const { return _nodes; }
    bool is_vip() const { return _is_vip; }
    Kind kind(int row) const;
    // The first row of the entry with this id (the smart entry for "-1"); -1 for none.
    int row_of(const QString &id) const;
    // The first selected row; -1 for none.
    int selected_row() const;

    // Two spaces; on macOS the flag and two more spaces; the region's name (the code itself
    // when it has none) and "加速专线".
    static QString heading_text(const QString &code,
                                const QString &system = widgets::system_name());
    // Why a locked row cannot be chosen.
    static QString lock_reason();

private:
    struct Entry
    {
        Kind kind;
        int item; // the node's place in _nodes, or the heading's in _regions
    };

    QVariant _row_data(const Entry &entry, int role) const;
    QString _row_id(const Entry &entry) const;
    bool _is_smart_look(const Entry &entry) const;
    bool _is_selected(const Entry &entry) const;
    ProbeStatus _quality(const Entry &entry) const;
    void _row_changed(int row, const QVector<int> &roles);
    void _rows_with_id_changed(const QString &id, const QVector<int> &roles);
    void _smart_quality_changed(const ProbeStatus &before);

    std::vector<selection::Node> _nodes;
    std::vector<QString> _regions;
    std::vector<Entry> _entries;
    QMultiHash<QString, int> _rows_by_id; // the node rows, by the node's id
    QString _selected_id;
    bool _is_vip = false;
    QualitySummary _qualities;
};
