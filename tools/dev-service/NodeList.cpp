/*
 * Produces the node list as JSON, either built in or read from a file. The built-in list gives
 * each region its own id, tag and link name over one shared endpoint. A loaded list is checked
 * record by record for the same three members, and the first fault ends the load with an
 * exception.
 */
#include "NodeList.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace devservice {
namespace {

struct Region
{
    const char *tag;
    const char *name;
};

constexpr Region REGIONS[] = {
    {"JP", "日本 东京"},
    {"HK", "香港"},
    {"US", "美国 洛杉矶"},
    {"SG", "新加坡"},
};

std::string percent_encode(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // A plain char may be negative for UTF-8 bytes, which std::isalnum does not allow and
        // which would break the digit lookup. The byte 0xE9 gives digits[14] and digits[9], so
        // "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::string share_link(const VlessEndpoint &endpoint, const std::string &name)
{
    // Only an IPv6 address contains a colon; brackets keep it apart from the port, as in
    // "[::1]:10443". The host must therefore arrive without brackets.
    const bool ipv6 = endpoint.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + endpoint.host + "]" : endpoint.host;
    return "vless://" + endpoint.uuid + "@" + host + ":" + std::to_string(endpoint.port) +
           "?encryption=none&security=none&type=tcp#" + percent_encode(name);
}

void check_node(const Json &node, size_t index)
{
    // The index is the position in the array counted from zero, not the node's id.
    const std::string where = "node " + std::to_string(index);
    if (!node.is_object())
        throw std::runtime_error(where + " is not a JSON object");
    if (!node.contains("id") || !node["id"].is_number_integer())
        throw std::runtime_error(where + " has no integer \"id\"");
    for (const char *key : {"url", "tag"}) {
        // contains() has to come first, because operator[] on a const object must not be given a
        // missing key.
        if (!node.contains(key) || !node[key].is_string())
            throw std::runtime_error(where + " has no text \"" + key + "\"");
    }
}

} // namespace

Json default_node_list(const VlessEndpoint &endpoint)
{
    Json nodes = Json::array();
    int id = 1;
    for (const Region &region : REGIONS) {
        nodes.push_back(
            Json{{"id", id++}, {"url", share_link(endpoint, region.name)}, {"tag", region.tag}});
    }
    return nodes;
}

Json load_node_list(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the node file " + path);
    // The false turns parse exceptions off; bad or empty input comes back as a discarded value
    // instead, so the error can name the file.
    Json nodes = Json::parse(in, nullptr, false);
    if (nodes.is_discarded())
        throw std::runtime_error("the node file " + path + " is not valid JSON");
    if (!nodes.is_array())
        throw std::runtime_error("the node file " + path + " must hold a JSON array");
    for (size_t i = 0; i < nodes.size(); ++i)
        check_node(nodes[i], i);
    return nodes;
}

} // namespace devservice
