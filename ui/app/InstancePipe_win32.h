#pragma once

#include <QString>

#include <memory>

namespace app {

// Who serves the single-instance pipe.
enum class PipeHolder
{
    Nobody,   // no such pipe
    User,     // a process of the user asked about
    Busy,     // it stayed taken by other connections: only that user can connect to ours
    Stranger, // anybody else, or a server whose user cannot be told
};

// Looks for the server of pipe `name` ("\\.\pipe\" is put in front) and checks whose it is:
// `user_sid`'s or another's. The connection asks the server for no more than identification,
// so that a stranger's server cannot act as this user.
PipeHolder find_pipe_server(const QString &name, const QString &user_sid);

// The pipe `name`, created as its first instance, that only `user_sid` may open, served from a
// thread of its own (each connection is accepted and closed at once) until it is destroyed.
class InstancePipe
{
public:
    // Nothing when the pipe exists already, whoever made it; `error` tells why.
    static std::unique_ptr<InstancePipe> take(const QString &name, const QString &user_sid,
                                              QString *error);
    ~InstancePipe();
    InstancePipe(const InstancePipe &) = delete;
    InstancePipe &operator=(const InstancePipe &) = delete;

private:
    struct Serving;
    explicit InstancePipe(std::unique_ptr<Serving> serving);

    std::unique_ptr<Serving> _serving;
};

} // namespace app
