#include "ui/pages/nodes/NodeRecord.h"

#include "api/Json.h"

#include <QRandomGenerator>

namespace widgets {

QString id_text(const Json &id)
{
    if (id.is_null())
        return QString();
    if (id.is_string())
        return json::to_qstring(id.get<std::string>());
    return json::to_qstring(id.dump());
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
    if (real.empty())
        return Json();
    return real.at(QRandomGenerator::global()->bounded(static_cast<quint32>(real.size())));
}

} // namespace widgets
