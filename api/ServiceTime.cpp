/*
 * Reads the service's UTC timestamps and decides from them whether a membership still runs. The
 * text loses its fraction and trailing "Z", is matched against one strict form and then
 * range-checked; is_vip_valid() turns a failure on that path into false.
 */
#include "api/ServiceTime.h"

#include <QRegularExpression>

#include <exception>
#include <stdexcept>

namespace api {
namespace {

constexpr int BEIJING_OFFSET_SECONDS = 8 * 3600;

QString cut_fraction_and_zone(QString text)
{
    const int point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text.truncate(point);
    while (text.endsWith(QLatin1Char('Z')))
        text.chop(1);
    return text;
}

} // namespace

QDateTime parse_utc_to_beijing(const QString &utc_str)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})T([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})$"));
    const QString text = cut_fraction_and_zone(utc_str.trimmed());
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        throw std::invalid_argument("Unrecognised service timestamp: " + utc_str.toStdString());

    const auto field = [&match](int index) { return match.captured(index).toInt(); };
    const QDate date(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6));
    // The pattern lets through numbers such as month 13 or second 60; QDate and QTime reject them.
    if (!date.isValid() || !time.isValid())
        throw std::invalid_argument("Service timestamp out of range: " + utc_str.toStdString());
    // The instant stays the same while the fields move: "2024-05-01T20:30:00.5Z" becomes
    // 2024-05-02 04:30:00 at +08:00.
    return QDateTime(date, time, Qt::UTC).toOffsetFromUtc(BEIJING_OFFSET_SECONDS);
}

bool is_vip_valid(const QString &vip_timer)
{
    return is_vip_valid(vip_timer, QDateTime::currentDateTimeUtc());
}

bool is_vip_valid(const QString &vip_timer, const QDateTime &now_utc)
{
    if (vip_timer.isEmpty() || !now_utc.isValid())
        return false;
    try {
        // QDateTime compares instants, so the differing offsets do not matter; an expiry equal to
        // now is no longer valid.
        return parse_utc_to_beijing(vip_timer) > now_utc;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace api
