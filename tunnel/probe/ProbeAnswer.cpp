/*
 * Parses HTTP/1.x header blocks from a growing buffer that the caller owns. take() finds the end
 * of a block, checks its status line and header lines, and cuts it off the buffer, looping past
 * interim answers until a final one is found or the bytes run out. The minor version and the
 * Connection header decide whether the connection persists. Bytes behind the final answer stay in
 * the buffer for the next call.
 */
#include "tunnel/probe/ProbeAnswer.h"

#include <QList>

namespace {

// The end of the header block (behind its empty line), or -1 when it has not arrived yet.
int header_end(const QByteArray &received)
{
    int from = 0;
    while (true) {
        const int newline = received.indexOf('\n', from);
        if (newline < 0)
            return -1;
        const int next = newline + 1;
        // Bare line feeds are accepted too. With CRLF, "A\r\n\r\n" ends at 5, while "A\r\n\r"
        // gives -1 until the last byte comes.
        if (next < received.size() && received.at(next) == '\n')
            return next + 1;
        if (next + 1 < received.size() && received.at(next) == '\r' &&
            received.at(next + 1) == '\n')
            return next + 2;
        from = next;
    }
}

bool is_token(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Spaces and control characters are refused, so a folded continuation line makes the
        // answer malformed.
        if (u <= ' ' || u >= 0x7f || c == ':')
            return false;
    }
    return true;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/1.x NNN[ reason]": the minor version and the status, or false.
bool parse_status_line(const QByteArray &line, int *minor, int *status)
{
    // The length is checked first because the indexes go up to 11: "HTTP/1.1 204" is exactly 12
    // bytes, with the minor version at 7 and the status at 9 to 11.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !is_digit(line.at(7)) ||
        line.at(8) != ' ' || !is_digit(line.at(9)) || !is_digit(line.at(10)) ||
        !is_digit(line.at(11)))
        return false;
    if (line.size() > 12 && line.at(12) != ' ')
        return false;
    *minor = line.at(7) - '0';
    *status = line.mid(9, 3).toInt();
    return *status >= 100 && *status <= 599;
}

} // namespace

ProbeAnswer::Result ProbeAnswer::take(QByteArray &received)
{
    while (true) {
        const int end = header_end(received);
        // Without the size limit, a peer that does not end its headers would make the buffer grow
        // for ever.
        if (end < 0)
            return received.size() > MAX_HEADER_BYTES ? Result::Malformed : Result::Incomplete;
        if (end > MAX_HEADER_BYTES)
            return Result::Malformed;

        QList<QByteArray> lines = received.left(end).split('\n');
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        int minor = 0;
        int status = 0;
        if (!parse_status_line(lines.first(), &minor, &status))
            return Result::Malformed;
        bool close = false;
        bool keep_alive = false;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            // split() leaves empty pieces for the blank line and behind the last line feed.
            if (line.isEmpty())
                continue;
            const int colon = line.indexOf(':');
            if (colon < 0 || !is_token(line.left(colon)))
                return Result::Malformed;
            if (line.left(colon).toLower() != "connection")
                continue;
            const QList<QByteArray> options = line.mid(colon + 1).split(',');
            for (const QByteArray &option : options) {
                const QByteArray value = option.trimmed().toLower();
                close = close || value == "close";
                keep_alive = keep_alive || value == "keep-alive";
            }
        }
        received.remove(0, end);
        // A HEAD request never asks to switch protocols.
        if (status == 101)
            return Result::Malformed;
        if (status < 200)
            continue;
        _status = status;
        // HTTP/1.1 persists unless told to close; 1.0 closes unless told keep-alive, and close
        // wins when both are given.
        _keeps_connection = minor >= 1 ? !close : keep_alive && !close;
        return Result::Complete;
    }
}
