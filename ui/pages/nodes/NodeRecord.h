#pragma once

#include "api/JsonFwd.h"
#include "tunnel/probe/NodeDelays.h"
#include "tunnel/probe/ProbeCandidate.h"

#include <QString>

#include <vector>

// Reading the fields of a node record ({"id", "url", "tag"}) the way the pages compare them.
namespace widgets {

// The text form of an id: a string as it is, a number as written ("7" for 7); empty for null.
QString id_text(const Json &id);
// The record's "tag", or the empty text when it has none.
QString node_tag(const Json &node);
bool has_tag(const Json &node);
// The smart-selection entry: the record whose id is -1.
bool is_smart_node(const Json &node);
// The entry the node list puts first: {"id": -1, "tag": "智能"}.
Json smart_node();
// The nodes that can be connected: not the smart entry, and with a non-empty "url".
Json real_nodes(const Json &nodes);
// One of `real_nodes(nodes)` chosen uniformly at random; null when there is none.
Json pick_random_real_node(const Json &nodes);
// The region a node is listed under: its tag in upper case, "OTHER" without one.
QString region_key(const Json &node);

// The real nodes as the node probe takes them, in list order.
std::vector<ProbeCandidate> probe_candidates(const Json &nodes);
// One of the fastest real nodes known reachable (see NodeDelays::fastest), chosen at random,
// never one whose id is in `except`; null when no other real node is known reachable.
Json pick_fastest_real_node(const Json &nodes, const NodeDelays &delays,
                            const QSet<QString> &except = {});
// Smart selection: one of the fastest when any real node is known reachable; otherwise one at
// random, of those not known unreachable if there are any.
Json pick_smart_node(const Json &nodes, const NodeDelays &delays);

} // namespace widgets
