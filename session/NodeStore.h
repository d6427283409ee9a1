#pragma once

#include "api/Json.h"

#include <QString>

// The last node list the account service gave and the node last selected, kept in the session
// folder so that a start can offer them before the service answers, or when it never does.
// Each file names the login it belongs to by a digest of that login's token (never the token
// itself); a file of another login, or one that is damaged in any way, is ignored as a whole.
//
//   nodes.json          {"format": 1, "account": KEY, "nodes": [record, ...]}
//   selected_node.json  {"format": 1, "account": KEY, "node": record}
//
// The records are kept exactly as the service sent them. A list is read as the service's lists
// are (api::NodeListFilter: its first 2,000 usable records), and a selection the list would
// have dropped is none.
class NodeStore
{
public:
    static constexpr char NODES_FILE_NAME[] = "nodes.json";
    static constexpr char SELECTION_FILE_NAME[] = "selected_node.json";
    static constexpr int FORMAT = 1;

    explicit NodeStore(const QString &folder);

    // The key under which a login's files are kept: the SHA-256 digest of its token, in hex.
    static QString account_key(const QString &token);

    // Both write atomically, readable by the owner only; a null `node` removes the selection.
    // They return false when the file could not be written or removed (see `last_error()`).
    bool save_nodes(const QString &account, const Json &nodes);
    bool save_selected_node(const QString &account, const Json &node);
    // The list (an array of objects) or the selection (an object) kept for `account`; null
    // when there is none, or when the file belongs to another login or is damaged (logged).
    Json load_nodes(const QString &account) const;
    Json load_selected_node(const QString &account) const;
    // Removes both files.
    bool forget();

    QString nodes_file_path() const;
    QString selection_file_path() const;
    QString last_error() const { return _last_error; }

    // Whether a value read from a file is what that file must hold.
    using Check = bool (*)(const Json &);

private:
    bool _write(const QString &path, const QString &account, const char *key, const Json &value);
    Json _read(const QString &path, const QString &account, const char *key, Check usable) const;
    bool _remove(const QString &path);

    const QString _folder;
    QString _last_error;
};
