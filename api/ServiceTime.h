#pragma once

#include <QDateTime>
#include <QString>

namespace api {

// The service's UTC timestamp read as UTC+8 wall-clock time (a QDateTime whose calendar and
// clock fields are Beijing time). Throws std::invalid_argument for any other form.
QDateTime parse_utc_to_beijing(const QString &utc_str);

// True when the membership expiry lies strictly in the future; never throws.
bool is_vip_valid(const QString &vip_timer);
// The same against a given current UTC time.
bool is_vip_valid(const QString &vip_timer, const QDateTime &now_utc);

} // namespace api
