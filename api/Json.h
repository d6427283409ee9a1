#pragma once

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>

// One JSON type for the whole client: it keeps member order, which request bodies,
// the session file and the Xray configuration rely on.
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(Json)

namespace json {

inline QString to_qstring(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline std::string to_std(const QString &text)
{
    return text.toUtf8().toStdString();
}

} // namespace json
