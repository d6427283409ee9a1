#pragma once

#include <QByteArray>

namespace testenv {

// A base URL on loopback on which nothing listens: the port was free a moment ago.
QByteArray unreachable_base_url();
// A fresh payload key: 32 random bytes as 64 hexadecimal digits.
QByteArray random_key_hex();

} // namespace testenv
