#pragma once

#include <QByteArray>

// Reads answers to HEAD requests off the bytes a connection received. A HEAD answer is a
// status line and a header block, never a body; interim answers (1xx) are passed over.
class ProbeAnswer
{
public:
    enum class Result
    {
        Incomplete, // wait for more bytes
        Complete,   // one final answer was taken off the front of the bytes
        Malformed,  // not an HTTP/1.x answer, or a header block beyond MAX_HEADER_BYTES
    };

    static constexpr int MAX_HEADER_BYTES = 32 * 1024;

    // Takes the next final answer off the front of `received` when it is there whole.
    Result take(QByteArray &received);

    // Of the last complete answer.
    int status() const { return _status; }
    // Whether the server keeps the connection open after it.
    bool keeps_connection() const { return _keeps_connection; }

private:
    int _status = 0;
    bool _keeps_connection = false;
};
