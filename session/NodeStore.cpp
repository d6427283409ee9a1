#include "session/NodeStore.h"

#include "api/JsonParse.h"
#include "api/KeptFile.h"
#include "api/NodeListFilter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtDebug>

#include <algorithm>
#include <string_view>

namespace {

bool is_node(const Json &value)
{
    return value.is_object();
}

// A selection the list would have dropped is no selection.
bool is_usable_node(const Json &value)
{
    return is_node(value) && api::NodeListFilter::usable(value);
}

bool is_node_list(const Json &value)
{
    // An empty array passes, so a stored empty list is returned as a list and stays distinct from
    // null.
    return value.is_array() && std::all_of(value.begin(), value.end(), is_node);
}

// Why the document read from a node file cannot be used; empty when it can.
QString flaw_of(const Json &document, const QString &account, const char *key,
                NodeStore::Check usable)
{
    if (!document.is_object())
        return QStringLiteral("it is not a JSON object");
    const auto format = document.find("format");
    // The comparison is between JSON values, so the string "1" does not match the number 1.
    if (format == document.end() || *format != NodeStore::FORMAT)
        return QStringLiteral("it is not in the format this version writes");
    const auto owner = document.find("account");
    // The type is tested before get<std::string>(), which throws on any other type.
    if (owner == document.end() || !owner->is_string() ||
        json::to_qstring(owner->get<std::string>()) != account)
        return QStringLiteral("it belongs to another account");
    const auto value = document.find(key);
    if (value == document.end() || !usable(*value))
        return QStringLiteral("its \"%1\" is missing or damaged").arg(QLatin1String(key));
    return QString();
}

// Reads a node file's bytes into `document`; why they cannot be used, or empty when they can.
QString parse_node_file(const QByteArray &bytes, const QString &account, const char *key,
                        NodeStore::Check usable, Json &document)
{
    try {
        // A parse failure throws before the assignment, so `document` keeps its earlier value and
        // flaw_of is not reached.
        document = api::parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const std::exception &) {
        return QStringLiteral("it is not valid JSON");
    }
    return flaw_of(document, account, key, usable);
}

} // namespace

NodeStore::NodeStore(const QString &folder) : _folder(folder) {}

// The key depends on the token alone: a new token gives a different key, and files saved under the
// old one are then ignored, even for the same user.
QString NodeStore::account_key(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString NodeStore::nodes_file_path() const
{
    return QDir(_folder).filePath(QLatin1String(NODES_FILE_NAME));
}

QString NodeStore::selection_file_path() const
{
    return QDir(_folder).filePath(QLatin1String(SELECTION_FILE_NAME));
}

bool NodeStore::save_nodes(const QString &account, const Json &nodes)
{
    return _write(nodes_file_path(), account, "nodes", nodes);
}

bool NodeStore::save_selected_node(const QString &account, const Json &node)
{
    if (node.is_null()) {
        // _remove sets the error only when it fails, so an older message has to be cleared first.
        _last_error.clear();
        return _remove(selection_file_path());
    }
    return _write(selection_file_path(), account, "node", node);
}

Json NodeStore::load_nodes(const QString &account) const
{
    Json nodes = _read(nodes_file_path(), account, "nodes", is_node_list);
    if (nodes.is_null())
        return nodes;
    // A list kept before lists were bounded may be longer than any list taken now.
    api::NodeListFilter filter;
    nodes = api::filter_items(std::move(nodes), filter);
    filter.log_dropped(nodes_file_path());
    return nodes;
}

Json NodeStore::load_selected_node(const QString &account) const
{
    return _read(selection_file_path(), account, "node", is_usable_node);
}

bool NodeStore::forget()
{
    _last_error.clear();
    // Both are tried, whichever fails.
    const bool nodes_gone = _remove(nodes_file_path());
    // If both removals fail, last_error() tells of the selection file, since the second message
    // replaces the first.
    const bool selection_gone = _remove(selection_file_path());
    return nodes_gone && selection_gone;
}

bool NodeStore::_write(const QString &path, const QString &account, const char *key,
                       const Json &value)
{
    const Json document = {{"format", FORMAT}, {"account", json::to_std(account)}, {key, value}};
    std::string text;
    try {
        text = document.dump(2, ' ', false);
    } catch (const Json::exception &error) {
        _last_error =
            QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(error.what()));
        return false;
    }
    if (!kept_file::write(path, QByteArray::fromStdString(text), &_last_error))
        return false;
    _last_error.clear();
    return true;
}

Json NodeStore::_read(const QString &path, const QString &account, const char *key,
                      Check usable) const
{
    QFile file(path);
    // A missing file is the ordinary state before the first save, so it gives null without a
    // warning.
    if (!file.exists())
        return Json();
    Json document;
    const QString flaw = file.open(QIODevice::ReadOnly)
                             ? parse_node_file(file.readAll(), account, key, usable, document)
                             : QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    if (!flaw.isEmpty()) {
        // The next list or selection that arrives replaces it.
        qWarning().noquote() << QStringLiteral("ignoring %1: %2").arg(path, flaw);
        return Json();
    }
    // flaw_of has already found `key`, so at() does not throw here.
    return document.at(key);
}

bool NodeStore::_remove(const QString &path)
{
    QFile file(path);
    // A file that does not exist counts as removed, so calling forget() twice succeeds.
    if (file.exists() && !file.remove()) {
        _last_error = QStringLiteral("cannot delete %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
