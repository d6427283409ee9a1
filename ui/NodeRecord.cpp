/*
 * Reads node records defensively: a missing or wrongly typed tag gives an empty string instead of
 * an exception, and ids are compared as text.
 */
#include "ui/NodeRecord.h"

namespace widgets {

QString id_text(const Json &id)
{
    if (id.is_null())
        return QString();
    if (id.is_string())
        return json::to_qstring(id.get<std::string>());
    // A number becomes its JSON text, so -1 and "-1" both give -1 and count as the smart node.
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

} // namespace widgets
