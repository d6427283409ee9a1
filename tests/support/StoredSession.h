#pragma once

#include "api/Json.h"
#include "session/SessionManager.h"

#include <QTemporaryDir>

#include <memory>

// A session store on a folder of its own; nobody is logged in until `login`.
class StoredSession
{
public:
    StoredSession();

    // Logs in as after a successful login whose user object was `user`.
    void login(const Json &user);

    SessionManager *manager() const { return _manager.get(); }
    const UserSession *session() const { return _manager->session(); }
    QString device_id() const { return _manager->device_id(); }

    // The session file as it is on disk now (null when there is none).
    Json file() const;
    QString file_path() const;

private:
    QTemporaryDir _dir;
    std::unique_ptr<SessionManager> _manager;
};
