#include "session/SessionManager.h"

#include "api/Json.h"

#include "api/ApiClient.h"
#include "api/KeptFile.h"
#include "session/DeviceId.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <stdexcept>

namespace {

// On a folder the execute right is what lets the owner reach the files inside.
constexpr QFileDevice::Permissions FOLDER_PERMISSIONS =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The pointer refers into `object` and is valid only as long as that lives. A key holding null
// gives a pointer to the null value, so callers can tell it from a missing key.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The user object's values as the session stores them: null counts as empty, and a number
// where text is expected is kept as its digits rather than dropped.
QString text_of(const Json &value)
{
    if (value.is_string())
        return json::to_qstring(value.get<std::string>());
    if (value.is_null())
        return QString();
    // Other types become their JSON text: 42 gives "42" and true gives "true".
    return json::to_qstring(value.dump());
}

// Text is not interpreted: the string "true" gives false, as does null, while any non-zero number
// gives true.
bool flag_of(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    return false;
}

QStringList list_of(const Json &value)
{
    QStringList items;
    if (!value.is_array())
        return items;
    for (const Json &item : value)
        items << text_of(item);
    return items;
}

// The fallback serves a missing key only. With {"username": null} the result is empty; with {} it
// is the fallback.
QString text_or(const Json &object, const char *key, const QString &fallback = QString())
{
    const Json *value = member(object, key);
    return value ? text_of(*value) : fallback;
}

bool flag_or(const Json &object, const char *key, bool fallback)
{
    const Json *value = member(object, key);
    return value ? flag_of(*value) : fallback;
}

QStringList list_or(const Json &object, const char *key, const QStringList &fallback)
{
    const Json *value = member(object, key);
    return value ? list_of(*value) : fallback;
}

// A refresh never blanks a bound address or phone number.
void merge_contact(const Json &object, const char *key, QString &field)
{
    // Missing, null and empty all arrive here as an empty string and leave `field` alone.
    const QString value = text_or(object, key);
    if (!value.isEmpty())
        field = value;
}

} // namespace

SessionManager *SessionManager::instance()
{
    static SessionManager manager(QDir::home().filePath(QLatin1String(FOLDER_NAME)));
    return &manager;
}

SessionManager::SessionManager(const QString &folder) : _folder(folder), _nodes(folder)
{
    // Without the folder the id is still computed; it is then kept from the next start on.
    _make_folder();
    // The folder must exist by now, because a fresh id is written into it. _load comes last, so a
    // restored token is set after api::init.
    _device_id = utils::stored_device_id(device_id_file_path(), utils::compute_device_id);
    api::init(_device_id);
    _load();
}

QString SessionManager::session_file_path() const
{
    return QDir(_folder).filePath(QLatin1String(FILE_NAME));
}

QString SessionManager::device_id_file_path() const
{
    return QDir(_folder).filePath(QLatin1String(DEVICE_ID_FILE_NAME));
}

void SessionManager::_load()
{
    QFile file(session_file_path());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    // A broken file stays on disk until the next save replaces it.
    _session = UserSession::from_file_text(file.readAll());
    if (_session) {
        _kept_token = _session->token;
        api::set_token(_session->token);
    }
}

bool SessionManager::save_from_login(const QString &token, const Json &user_data)
{
    const QString previous_id = _session ? _session->user_id : QString();
    const bool same_login = _session && _session->token == token;
    UserSession fresh;
    fresh.token = token;
    fresh.user_id = text_or(user_data, "uuid", previous_id);
    fresh.username = text_or(user_data, "username");
    fresh.email = text_or(user_data, "email");
    fresh.phone = text_or(user_data, "phone");
    fresh.vip_timer = text_or(user_data, "vip_timer");
    fresh.is_bind = flag_or(user_data, "is_bind", false);
    fresh.login_devices = list_or(user_data, "login_device", {});
    fresh.register_device = text_or(user_data, "register_device");
    fresh.already_free_vip = flag_or(user_data, "already_free_vip", true);
    _session = std::move(fresh);
    api::set_token(token);
    if (!_persist())
        return false; // the file, and what is kept beside it, still belong to the old login
    // What was kept for another login must never be offered to this one.
    return same_login || _forget_nodes();
}

// Keys missing from the answer keep their stored values, unlike in save_from_login, which starts
// from an empty record. Without a session there is nothing to refresh, which counts as success.
bool SessionManager::update_from_me(const Json &me_data)
{
    if (!_session)
        return true;
    UserSession &s = *_session;
    s.user_id = text_or(me_data, "uuid", s.user_id);
    s.username = text_or(me_data, "username", s.username);
    merge_contact(me_data, "email", s.email);
    merge_contact(me_data, "phone", s.phone);
    s.vip_timer = text_or(me_data, "vip_timer", s.vip_timer);
    s.is_bind = flag_or(me_data, "is_bind", s.is_bind);
    s.login_devices = list_or(me_data, "login_device", s.login_devices);
    s.register_device = text_or(me_data, "register_device", s.register_device);
    s.already_free_vip = flag_or(me_data, "already_free_vip", s.already_free_vip);
    return _persist();
}

bool SessionManager::clear()
{
    _session.reset();
    api::clear_token();
    const bool nodes_forgotten = _forget_nodes();
    QFile file(session_file_path());
    if (file.exists() && !file.remove())
        return _fail(
            QStringLiteral("cannot delete %1: %2").arg(file.fileName(), file.errorString()));
    _kept_token.clear();
    if (!nodes_forgotten)
        return false;
    _last_error.clear();
    return true;
}

bool SessionManager::_forget_nodes()
{
    // _fail returns false, so the `||` both copies the store's error and yields the result.
    return _nodes.forget() || _fail(_nodes.last_error());
}

// Needs a session, as it dereferences _session; each caller tests is_logged_in() first.
QString SessionManager::_account_key() const
{
    return NodeStore::account_key(_session->token);
}

bool SessionManager::save_nodes(const Json &nodes)
{
    if (!is_logged_in())
        return true;
    if (!_make_folder())
        return false;
    return _nodes.save_nodes(_account_key(), nodes) || _fail(_nodes.last_error());
}

bool SessionManager::save_selected_node(const Json &node)
{
    if (!is_logged_in())
        return true;
    if (!_make_folder())
        return false;
    return _nodes.save_selected_node(_account_key(), node) || _fail(_nodes.last_error());
}

Json SessionManager::stored_nodes() const
{
    return is_logged_in() ? _nodes.load_nodes(_account_key()) : Json();
}

Json SessionManager::stored_selected_node() const
{
    return is_logged_in() ? _nodes.load_selected_node(_account_key()) : Json();
}

bool SessionManager::_make_folder()
{
    // mkpath also creates missing parent folders and succeeds when the folder already exists. The
    // permissions are then set again on each call.
    if (!QDir(_folder).mkpath(QStringLiteral(".")))
        return _fail(QStringLiteral("cannot create %1").arg(_folder));
    // The folder holds the access token: only its owner may look inside.
    QFile::setPermissions(_folder, FOLDER_PERMISSIONS);
    return true;
}

// Without a session `change` is not called, yet _persist still runs and clears the last error.
bool SessionManager::change_session(const std::function<void(UserSession &)> &change)
{
    if (_session)
        change(*_session);
    return _persist();
}

bool SessionManager::_persist()
{
    if (!_make_folder())
        return false;
    if (!_session) {
        _last_error.clear();
        return true;
    }
    const std::string text = _session->to_json().dump(2, ' ', false);
    QString error;
    if (!kept_file::write(session_file_path(), QByteArray::fromStdString(text), &error))
        return _fail(error);
    _kept_token = _session->token;
    _last_error.clear();
    return true;
}

bool SessionManager::_fail(const QString &message)
{
    _last_error = message;
    qWarning().noquote() << message;
    return false;
}
