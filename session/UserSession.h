#pragma once

#include "api/JsonFwd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The logged-in account as the client keeps it between runs. Every field has a default, so a
// default-constructed record is valid (and, without a token, means "not logged in").
struct UserSession
{
    QString token;
    QString user_id;
    QString username;
    QString email;
    QString phone;
    QString vip_timer; // the service's UTC timestamp text; empty if never a member
    bool is_bind = false;
    QStringList login_devices;
    QString register_device;
    bool already_free_vip = true;

    bool is_logged_in() const { return !token.isEmpty(); }
    bool is_vip() const;
    // Masked phone, else masked e-mail, else "ID: " and the user name; capped for showing
    // (api::shown_text).
    QString display_name() const;
    // "未开通会员", "有效期至：YYYY-MM-DD", "已过期 N 天" or "未知".
    QString vip_display() const;

    // All ten fields under their own names, in declaration order.
    Json to_json() const;
    // Reads the fields it knows; unknown keys are ignored, missing ones keep their defaults.
    // Throws std::invalid_argument when a known key holds a value of the wrong type.
    static UserSession from_json(const Json &object);
    // The session stored in a session file's bytes: nothing when the text is not a usable
    // session (broken JSON, not an object, a key of the wrong type, or no token). Never throws.
    static std::optional<UserSession> from_file_text(const QByteArray &bytes);
};

namespace session_text {

QString mask_phone(const QString &phone);
QString mask_email(const QString &email);

} // namespace session_text
