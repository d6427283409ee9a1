#include "ui/selection/Node.h"

#include "api/Json.h"

#include <utility>

namespace selection {
namespace {

// The member's text when it is a string; nothing otherwise.
std::optional<QString> string_member(const Json &record, const char *name)
{
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return json::to_qstring(it->get<std::string>());
}

} // namespace

const QString Node::SMART_ID = QStringLiteral("-1");

QString id_text(const Json &id)
{
    if (id.is_null())
        return QString();
    if (id.is_string())
        return json::to_qstring(id.get<std::string>());
    return json::to_qstring(id.dump());
}

Node Node::from_record(const Json &record)
{
    Node node;
    if (!record.is_object())
        return node;
    const auto id = record.find("id");
    if (id != record.end())
        node.id = id_text(*id);
    if (const std::optional<QString> tag = string_member(record, "tag")) {
        node.tag = *tag;
        node.has_tag = true;
    }
    node.link = string_member(record, "url").value_or(QString());
    if (!node.link.isEmpty()) {
        std::optional<VlessConfig> config = VlessConfig::from_share_link(node.link);
        if (config && config->is_valid()) {
            config->id = node.id;
            node.config = std::move(config);
        }
    }
    return node;
}

std::vector<Node> Node::from_records(const Json &records)
{
    std::vector<Node> nodes;
    if (!records.is_array())
        return nodes;
    nodes.reserve(records.size());
    for (const Json &record : records)
        nodes.push_back(from_record(record));
    return nodes;
}

QString Node::region() const
{
    return has_tag ? tag.toUpper() : QStringLiteral("OTHER");
}

} // namespace selection
