/*
 * Keeps a session manager on a file in a temporary folder that is removed with the object. file()
 * reads the disk anew on each call, so it shows what was really written and not what the manager
 * holds in memory.
 */
#include "support/StoredSession.h"

#include <QFile>

StoredSession::StoredSession()
    : _manager(std::make_unique<SessionManager>(_dir.filePath(QStringLiteral(".vizurozu"))))
{}

void StoredSession::login(const Json &user)
{
    _manager->save_from_login(QStringLiteral("token-of-the-test"), user);
}

QString StoredSession::file_path() const
{
    return _manager->session_file_path();
}

Json StoredSession::file() const
{
    QFile file(file_path());
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return Json::parse(file.readAll().toStdString());
}
