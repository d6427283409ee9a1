#include "ui/pages/nodes/NodeListModel.h"

#include "api/ShownText.h"
#include "ui/pages/nodes/NodeQuality.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace {

const QString SMART_NAME = QStringLiteral("智能选择");

// The quality line changed: what is painted and what a screen reader hears.
const QVector<int> QUALITY_ROLES = {NodeListModel::QualityRole, Qt::AccessibleDescriptionRole};
const QVector<int> SELECTION_ROLES = {NodeListModel::SelectedRole};

} // namespace

NodeListModel::NodeListModel(QObject *parent) : QAbstractListModel(parent) {}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_entries.size());
}

Qt::ItemFlags NodeListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || kind(index.row()) == Kind::Heading)
        return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

NodeListModel::Kind NodeListModel::kind(int row) const
{
    return _entries.at(std::size_t(row)).kind;
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Entry &entry = _entries.at(std::size_t(index.row()));
    if (role == KindRole)
        return int(entry.kind);
    if (entry.kind != Kind::Heading)
        return _row_data(entry, role);
    const QString text = heading_text(_regions.at(std::size_t(entry.item)));
    switch (role) {
    case Qt::DisplayRole:
        return text;
    case Qt::AccessibleTextRole:
        return text.trimmed();
    default:
        return QVariant();
    }
}

QVariant NodeListModel::_row_data(const Entry &entry, int role) const
{
    const bool smart = _is_smart_look(entry);
    const bool locked = !_is_vip && !smart;
    const QString tag =
        entry.kind == Kind::Node ? _nodes.at(std::size_t(entry.item)).tag : QString();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return smart ? SMART_NAME : widgets::tag_to_name(tag);
    case Qt::AccessibleDescriptionRole: {
        const QString quality = widgets::quality_text(_quality(entry));
        return locked ? quality + QStringLiteral("。") + lock_reason() : quality;
    }
    case IdRole:
        return _row_id(entry);
    case TagRole:
        return tag;
    case SmartRole:
        return smart;
    case QualityRole:
        return QVariant::fromValue(_quality(entry));
    case LockedRole:
        return locked;
    case SelectedRole:
        return _is_selected(entry);
    case NodeRole:
        return entry.kind == Kind::Node ? entry.item : -1;
    default:
        return QVariant();
    }
}

QString NodeListModel::_row_id(const Entry &entry) const
{
    return entry.kind == Kind::Smart ? selection::Node::SMART_ID
                                     : _nodes.at(std::size_t(entry.item)).id;
}

bool NodeListModel::_is_smart_look(const Entry &entry) const
{
    return entry.kind == Kind::Smart || _nodes.at(std::size_t(entry.item)).is_smart();
}

bool NodeListModel::_is_selected(const Entry &entry) const
{
    return !_selected_id.isEmpty() && _row_id(entry) == _selected_id;
}

ProbeStatus NodeListModel::_quality(const Entry &entry) const
{
    return entry.kind == Kind::Smart ? _qualities.best() : _qualities.status(_row_id(entry));
}

void NodeListModel::set_nodes(std::vector<selection::Node> nodes, const QString &selected_id,
                              bool is_vip)
{
    beginResetModel();
    _nodes = std::move(nodes);
    _selected_id = selected_id;
    _is_vip = is_vip;
    _regions.clear();
    _entries.clear();
    _rows_by_id.clear();

    // Regions in the order they first occur, each with its nodes in list order.
    QHash<QString, int> group_of;
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < int(_nodes.size()); ++i) {
        const QString region = _nodes[std::size_t(i)].region();
        auto found = group_of.constFind(region);
        if (found == group_of.constEnd()) {
            found = group_of.insert(region, int(groups.size()));
            _regions.push_back(region);
            groups.emplace_back();
        }
        groups[std::size_t(*found)].push_back(i);
    }
    _entries.reserve(1 + groups.size() + _nodes.size());
    _entries.push_back({Kind::Smart, -1});
    for (std::size_t group = 0; group < groups.size(); ++group) {
        _entries.push_back({Kind::Heading, int(group)});
        for (const int node : groups[group]) {
            _rows_by_id.insert(_nodes[std::size_t(node)].id, int(_entries.size()));
            _entries.push_back({Kind::Node, node});
        }
    }
    endResetModel();
}

void NodeListModel::set_selected_id(const QString &selected_id)
{
    if (selected_id == _selected_id)
        return;
    const QString before = std::exchange(_selected_id, selected_id);
    for (const QString &id : {before, selected_id}) {
        if (id == selection::Node::SMART_ID && !_entries.empty())
            _row_changed(0, SELECTION_ROLES);
        _rows_with_id_changed(id, SELECTION_ROLES);
    }
}

void NodeListModel::set_quality(const QString &id, const ProbeStatus &status)
{
    const ProbeStatus best = _qualities.best();
    if (_qualities.status(id) == status)
        return;
    _qualities.set(id, status);
    _rows_with_id_changed(id, QUALITY_ROLES);
    _smart_quality_changed(best);
}

void NodeListModel::set_qualities(const QHash<QString, ProbeStatus> &statuses)
{
    _qualities.clear();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        _qualities.set(it.key(), *it);
    if (!_entries.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), QUALITY_ROLES);
}

void NodeListModel::_row_changed(int row, const QVector<int> &roles)
{
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, roles);
}

void NodeListModel::_rows_with_id_changed(const QString &id, const QVector<int> &roles)
{
    if (id.isEmpty())
        return;
    for (auto it = _rows_by_id.constFind(id); it != _rows_by_id.cend() && it.key() == id; ++it)
        _row_changed(*it, roles);
}

void NodeListModel::_smart_quality_changed(const ProbeStatus &before)
{
    if (!_entries.empty() && _qualities.best() != before)
        _row_changed(0, QUALITY_ROLES);
}

int NodeListModel::row_of(const QString &id) const
{
    if (id == selection::Node::SMART_ID && !_entries.empty())
        return 0;
    // The hash holds a key's rows last inserted first: the first in the list is the smallest.
    int first = -1;
    for (auto it = _rows_by_id.constFind(id); it != _rows_by_id.cend() && it.key() == id; ++it)
        first = first < 0 ? *it : std::min(first, *it);
    return first;
}

int NodeListModel::selected_row() const
{
    return _selected_id.isEmpty() ? -1 : row_of(_selected_id);
}

QString NodeListModel::heading_text(const QString &code, const QString &system)
{
    QString text = QStringLiteral("  ");
    if (widgets::is_darwin(system))
        text += widgets::tag_to_flag(code, system) + QStringLiteral("  ");
    text += widgets::TAG_TO_NAME.value(code.toUpper(), api::shown_text(code)) +
            QStringLiteral("加速专线");
    return text;
}

QString NodeListModel::lock_reason()
{
    return QStringLiteral("该节点为会员专属，升级会员后即可使用全部节点。");
}
