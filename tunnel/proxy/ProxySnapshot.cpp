/*
 * Converts a snapshot to JSON and back, in the form the backup file stores. Reading first tells
 * the two known forms apart by their outer type, then checks each entry before using it. One bad
 * entry refuses the whole snapshot. Only the form is checked here; whether the keys and the
 * desktop make sense is left to the backend's accepts().
 */
#include "tunnel/proxy/ProxySnapshot.h"

#include "api/Json.h"

namespace system_proxy {
namespace {

// A missing member and one of another type both give false, so get<std::string>() cannot throw
// once this has passed.
bool is_text_member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string();
}

std::optional<SavedSetting> setting_from_json(const Json &item)
{
    // With the size fixed at three, an extra member is refused as well as a missing one.
    if (!item.is_object() || item.size() != 3 || !is_text_member(item, "key") ||
        !is_text_member(item, "type") || !is_text_member(item, "value"))
        return std::nullopt;
    return SavedSetting{json::to_qstring(item["key"].get<std::string>()),
                        json::to_qstring(item["type"].get<std::string>()),
                        json::to_qstring(item["value"].get<std::string>())};
}

// The Windows backup as earlier versions kept it: [{"name", "type", "value"}, ...] with a
// number for "ProxyEnable".
std::optional<ProxySnapshot> from_windows_list(const Json &list)
{
    ProxySnapshot snapshot{QStringLiteral("windows"), {}};
    for (const Json &item : list) {
        if (!item.is_object() || !is_text_member(item, "name") || !is_text_member(item, "type") ||
            !item.contains("value"))
            return std::nullopt;
        const Json &value = item["value"];
        QString text;
        // The bound keeps the conversion to 32 bits from cutting a number: 1 becomes "1" and
        // 4294967295 still fits, while 4294967296, -1 or 1.5 refuses the list.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
            text = QString::number(value.get<quint32>());
        else if (value.is_string())
            text = json::to_qstring(value.get<std::string>());
        else
            return std::nullopt;
        snapshot.settings.append({json::to_qstring(item["name"].get<std::string>()),
                                  json::to_qstring(item["type"].get<std::string>()), text});
    }
    return snapshot;
}

} // namespace

Json snapshot_to_json(const ProxySnapshot &snapshot)
{
    Json settings = Json::array();
    for (const SavedSetting &setting : snapshot.settings) {
        Json item = Json::object();
        item["key"] = json::to_std(setting.key);
        item["type"] = json::to_std(setting.type);
        item["value"] = json::to_std(setting.value);
        settings.push_back(std::move(item));
    }
    Json object = Json::object();
    object["desktop"] = json::to_std(snapshot.desktop);
    object["settings"] = std::move(settings);
    return object;
}

std::optional<ProxySnapshot> snapshot_from_json(const Json &json)
{
    if (json.is_array())
        return from_windows_list(json);
    // The order matters: indexing a const object with a key it lacks is undefined, so contains()
    // has to come before json["settings"]. An empty array passes and yields a snapshot without
    // settings, which means "switch off".
    if (!json.is_object() || !is_text_member(json, "desktop") || !json.contains("settings") ||
        !json["settings"].is_array())
        return std::nullopt;
    ProxySnapshot snapshot{json::to_qstring(json["desktop"].get<std::string>()), {}};
    for (const Json &item : json["settings"]) {
        const std::optional<SavedSetting> setting = setting_from_json(item);
        if (!setting)
            return std::nullopt; // a damaged file is not half trusted
        snapshot.settings.append(*setting);
    }
    return snapshot;
}

} // namespace system_proxy
