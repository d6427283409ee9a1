#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The machine's cumulative network byte counters, summed over every interface but loopback:
// what a browser sends to the local proxy crosses loopback before it leaves through the real
// interface, so counting both would show every transfer at about twice its rate.
namespace net {

struct ByteCounters
{
    quint64 sent = 0;
    quint64 received = 0;
};

// None when the counters cannot be read.
std::optional<ByteCounters> read_byte_counters();

// The Linux form: the text of /proc/net/dev ("lo" left out). None when it holds no interface
// line.
std::optional<ByteCounters> parse_proc_net_dev(const QString &text);

} // namespace net
