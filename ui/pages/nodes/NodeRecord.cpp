#include "ui/pages/nodes/NodeRecord.h"

#include "api/Json.h"
#include "ui/selection/Node.h"

#include <QRandomGenerator>

namespace widgets {

QString id_text(const Json &id)
{
    return selection::id_text(id);
}

bool has_tag(const Json &node)
{
    if (!node.is_object())
        return false;
    const auto it = node.find("tag");
    return it != node.end() && it->is_string();
}

QString node_tag(const Json &node)
{
    return has_tag(node) ? json::to_qstring(node.at("tag").get<std::string>()) : QString();
}

bool is_smart_node(const Json &node)
{
    // Comparing the text form matches both the number -1 and the string "-1".
    return node.is_object() && node.contains("id") && id_text(node.at("id")) == QLatin1String("-1");
}

Json smart_node()
{
    return Json{{"id", -1}, {"tag", "智能"}};
}

Json real_nodes(const Json &nodes)
{
    Json real = Json::array();
    if (!nodes.is_array())
        return real;
    for (const Json &node : nodes) {
        if (!node.is_object() || is_smart_node(node))
            continue;
        const auto url = node.find("url");
        if (url != node.end() && url->is_string() && !url->get<std::string>().empty())
            real.push_back(node);
    }
    return real;
}

Json pick_random_real_node(const Json &nodes)
{
    const Json real = real_nodes(nodes);
    // Leaves before the draw, which needs at least one node to choose from.
    if (real.empty())
        return Json();
    return real.at(QRandomGenerator::global()->bounded(static_cast<quint32>(real.size())));
}

QString region_key(const Json &node)
{
    // "de" and "DE" share a region. A tag that is an empty string counts as a tag and gives an
    // empty key, not "OTHER".
    return has_tag(node) ? node_tag(node).toUpper() : QStringLiteral("OTHER");
}

std::vector<ProbeCandidate> probe_candidates(const Json &nodes)
{
    std::vector<ProbeCandidate> candidates;
    for (const Json &node : real_nodes(nodes)) {
        // A record without an id is kept, with an empty id text.
        candidates.push_back({id_text(node.value("id", Json())),
                              json::to_qstring(node.at("url").get<std::string>()),
                              region_key(node)});
    }
    return candidates;
}

Json pick_fastest_real_node(const Json &nodes, const NodeDelays &delays,
                            const QSet<QString> &except)
{
    const Json real = real_nodes(nodes);
    QStringList ids;
    for (const Json &node : real)
        ids.append(id_text(node.value("id", Json())));
    const QStringList fastest = delays.fastest(ids, except);
    if (fastest.isEmpty())
        return Json();
    const QString chosen =
        fastest.at(QRandomGenerator::global()->bounded(static_cast<quint32>(fastest.size())));
    return real.at(static_cast<size_t>(ids.indexOf(chosen)));
}

Json pick_smart_node(const Json &nodes, const NodeDelays &delays)
{
    const Json fastest = pick_fastest_real_node(nodes, delays);
    if (!fastest.is_null())
        return fastest;
    Json hopeful = Json::array();
    for (const Json &node : real_nodes(nodes)) {
        const QString id = id_text(node.value("id", Json()));
        // Nodes still being measured or never measured stay in the draw.
        if (delays.status(id).kind != ProbeStatus::Kind::Unreachable)
            hopeful.push_back(node);
    }
    // With every node unreachable the draw falls back to the full list, which
    // pick_random_real_node filters itself; the result is null only without a real node.
    return pick_random_real_node(hopeful.empty() ? nodes : hopeful);
}

} // namespace widgets
