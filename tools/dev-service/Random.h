#pragma once

#include <string>

namespace devservice {

// Unpredictable values from OpenSSL's generator: tokens, codes and trade numbers must not be
// guessable by another local user.
std::string random_hex(int bytes);
std::string random_digits(int count);
std::string random_uuid();

} // namespace devservice
