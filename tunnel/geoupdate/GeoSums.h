#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The SHA-256 list that comes with an update, in the form sha256sum writes: one line per file,
// 64 hexadecimal digits, white space (and "*" for binary mode), the file's name.
namespace geo_update {

inline constexpr char SUMS_FILE[] = "sha256sums.txt";

// File name to its digest (32 bytes); nullopt when a line is malformed or a name is listed twice.
std::optional<QMap<QString, QByteArray>> parse_sums(const QByteArray &text);

} // namespace geo_update
