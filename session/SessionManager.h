#pragma once

#include "api/JsonFwd.h"
#include "session/NodeStore.h"
#include "session/UserSession.h"

#include <QString>

#include <functional>
#include <optional>

// The single owner of the logged-in session and of its file, and the keeper of this
// computer's device id. Used on the GUI thread only. The application uses `instance()`;
// tests build their own manager on a folder of their choosing.
class SessionManager
{
public:
    static constexpr char FOLDER_NAME[] = ".vizurozu";
    static constexpr char FILE_NAME[] = "session.json";
    static constexpr char DEVICE_ID_FILE_NAME[] = "device_id";

    // The process-wide manager on "~/.vizurozu", created on first use.
    static SessionManager *instance();

    // Takes the device id kept in `folder` (computing and keeping it on the first start),
    // hands it to the service client and loads `folder`/session.json.
    explicit SessionManager(const QString &folder);

    SessionManager(const SessionManager &) = delete;
    SessionManager &operator=(const SessionManager &) = delete;

    const QString &device_id() const { return _device_id; }
    // The current session, or nullptr when nobody is logged in. Fields are changed through
    // `change_session()`, which writes them.
    const UserSession *session() const { return _session ? &*_session : nullptr; }
    bool is_logged_in() const { return _session && _session->is_logged_in(); }
    // Whether the session file holds the current login, so that the next start opens it too.
    bool login_is_kept() const { return is_logged_in() && _kept_token == _session->token; }

    // The operations below change the session in memory first and then write the file. They
    // return false when the file could not be written or deleted (see `last_error()`); the file
    // then holds what it held before, and the session in memory still serves this run.
    // A login with another token, once written, and `clear()` also forget the kept node list and
    // selection.
    bool save_from_login(const QString &token, const Json &user_data);
    bool update_from_me(const Json &me_data);
    bool clear();
    // Applies `change` to the current session and writes it; without a session it does nothing
    // and succeeds.
    bool change_session(const std::function<void(UserSession &)> &change);

    // The last node list the service gave this login, and the node last selected, kept beside
    // the session file (see NodeStore). Without a login nothing is kept and nothing is found:
    // the loads give null then, as they do for a file of another login or a damaged one.
    bool save_nodes(const Json &nodes);
    bool save_selected_node(const Json &node);
    Json stored_nodes() const;
    Json stored_selected_node() const;

    QString session_file_path() const;
    QString device_id_file_path() const;
    QString nodes_file_path() const { return _nodes.nodes_file_path(); }
    QString selection_file_path() const { return _nodes.selection_file_path(); }
    QString last_error() const { return _last_error; }

private:
    bool _persist();
    void _load();
    bool _make_folder();
    bool _fail(const QString &message);
    QString _account_key() const;
    bool _forget_nodes();

    QString _folder;
    QString _device_id;
    std::optional<UserSession> _session;
    // The token of the login the session file holds, as far as this run wrote or read it.
    QString _kept_token;
    NodeStore _nodes;
    QString _last_error;
};
