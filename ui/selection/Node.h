#pragma once

#include "api/JsonFwd.h"
#include "tunnel/config/VlessConfig.h"

#include <QString>

#include <optional>
#include <vector>

namespace selection {

// The text form of a record's id: a string as it is, a number as written ("7" for 7); empty
// for null.
QString id_text(const Json &id);

// One node of the service's list, read once from its record ({"id", "url", "tag"}, any of
// which may be missing or of another type).
struct Node
{
    // The id of the smart-selection entry, which leads to the best node rather than being one.
    static const QString SMART_ID;

    QString id;           // id_text of the record's id; empty without one
    QString tag;          // the record's tag as written; empty without one
    bool has_tag = false; // the record has a tag (an empty one counts)
    QString link;         // the share link ("url"); empty without one
    // The share link read, with `id` set; nothing when it gives no usable node.
    std::optional<VlessConfig> config;

    static Node from_record(const Json &record);
    // Every record of a list, in order; nothing for what is not a list.
    static std::vector<Node> from_records(const Json &records);

    bool is_smart() const { return id == SMART_ID; }
    // Whether it can be connected: not the smart entry, and with a link.
    bool is_real() const { return !is_smart() && !link.isEmpty(); }
    // The region it is listed under: its tag in upper case, "OTHER" without one.
    QString region() const;
};

} // namespace selection
