#include "session/UserSession.h"

#include "api/Json.h"
#include "api/JsonParse.h"

#include "api/ServiceTime.h"
#include "api/ShownText.h"

#include <QDateTime>

#include <stdexcept>

namespace {

constexpr qint64 SECONDS_PER_DAY = 24 * 60 * 60;
// A fixed offset is enough, as China keeps no summer time.
constexpr qint64 BEIJING_OFFSET_SECONDS = 8 * 60 * 60;

// Compares date-times by their calendar and clock fields only.
QDateTime as_plain(const QDateTime &value)
{
    return QDateTime(value.date(), value.time(), Qt::UTC);
}

// A missing key leaves the field alone, null empties it, and any other type throws, so a number is
// not turned into text.
void read_text(const Json &object, const char *key, QString &field)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (it->is_null())
        field.clear();
    else if (it->is_string())
        field = json::to_qstring(it->get<std::string>());
    else
        throw std::invalid_argument(std::string("session key is not text: ") + key);
}

// Null throws here, unlike in read_text(), because it is not a boolean.
void read_flag(const Json &object, const char *key, bool &field)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (!it->is_boolean())
        throw std::invalid_argument(std::string("session key is not a boolean: ") + key);
    field = it->get<bool>();
}

void read_list(const Json &object, const char *key, QStringList &field)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (!it->is_array())
        throw std::invalid_argument(std::string("session key is not a list: ") + key);
    // Gathered aside, so that an item of the wrong type leaves the field untouched.
    QStringList values;
    for (const Json &item : *it) {
        if (!item.is_string())
            throw std::invalid_argument(std::string("session list holds a non-text item: ") + key);
        values << json::to_qstring(item.get<std::string>());
    }
    field = values;
}

Json to_array(const QStringList &values)
{
    Json array = Json::array();
    for (const QString &value : values)
        array.push_back(json::to_std(value));
    return array;
}

} // namespace

namespace session_text {

QString mask_phone(const QString &phone)
{
    // With six characters or fewer, the first three and the last three would show the whole text
    // anyway. From seven on, 12345678901 becomes 123****901: there are four stars however many
    // digits they hide.
    if (phone.size() < 7)
        return phone;
    return phone.left(3) + QStringLiteral("****") + phone.right(3);
}

QString mask_email(const QString &email)
{
    const int at = email.indexOf(QLatin1Char('@'));
    if (at < 0)
        return email;
    // At most three characters of the name are shown, and a shorter one is padded with stars:
    // "alice" gives "ali***" and "ab" gives "ab****", each followed by the part from the @ on.
    const QString shown = email.left(qMin(at, 3)).leftJustified(3, QLatin1Char('*'));
    return shown + QStringLiteral("***") + email.mid(at);
}

} // namespace session_text

bool UserSession::is_vip() const
{
    return api::is_vip_valid(vip_timer);
}

QString UserSession::display_name() const
{
    if (!phone.isEmpty())
        return api::shown_text(session_text::mask_phone(phone));
    if (!email.isEmpty())
        return api::shown_text(session_text::mask_email(email));
    return api::shown_text(QStringLiteral("ID: ") + username);
}

QString UserSession::vip_display() const
{
    if (vip_timer.isEmpty())
        return QStringLiteral("未开通会员");
    QDateTime expiry;
    try {
        expiry = as_plain(api::parse_utc_to_beijing(vip_timer));
    } catch (const std::exception &) {
        return QStringLiteral("未知");
    }
    const QDateTime now = as_plain(QDateTime::currentDateTimeUtc().addSecs(BEIJING_OFFSET_SECONDS));
    // An expiry equal to the present moment already counts as expired.
    if (expiry > now)
        return QStringLiteral("有效期至：") + expiry.date().toString(QStringLiteral("yyyy-MM-dd"));
    // Whole days, rounded down but at least one: 50 hours are 180000 seconds and give 2, while
    // five minutes give 0 and are shown as 1.
    const qint64 days = qMax<qint64>(1, expiry.secsTo(now) / SECONDS_PER_DAY);
    return QStringLiteral("已过期 %1 天").arg(days);
}

Json UserSession::to_json() const
{
    // These keys must match the ones from_json() reads: a key renamed on one side only is ignored
    // on loading, and its field silently falls back to the default.
    return Json{
        {"token", json::to_std(token)},
        {"user_id", json::to_std(user_id)},
        {"username", json::to_std(username)},
        {"email", json::to_std(email)},
        {"phone", json::to_std(phone)},
        {"vip_timer", json::to_std(vip_timer)},
        {"is_bind", is_bind},
        {"login_devices", to_array(login_devices)},
        {"register_device", json::to_std(register_device)},
        {"already_free_vip", already_free_vip},
    };
}

UserSession UserSession::from_json(const Json &object)
{
    if (!object.is_object())
        throw std::invalid_argument("session is not a JSON object");
    UserSession session;
    read_text(object, "token", session.token);
    read_text(object, "user_id", session.user_id);
    read_text(object, "username", session.username);
    read_text(object, "email", session.email);
    read_text(object, "phone", session.phone);
    read_text(object, "vip_timer", session.vip_timer);
    read_flag(object, "is_bind", session.is_bind);
    read_list(object, "login_devices", session.login_devices);
    read_text(object, "register_device", session.register_device);
    read_flag(object, "already_free_vip", session.already_free_vip);
    return session;
}

std::optional<UserSession> UserSession::from_file_text(const QByteArray &bytes)
{
    try {
        UserSession loaded = from_json(
            api::parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        if (loaded.is_logged_in())
            return loaded;
    } catch (const std::exception &) {
        // A broken file means nobody is logged in.
    }
    return std::nullopt;
}
