#pragma once

#include <optional>
#include <string>

namespace devservice {

// A QR code for the bytes of `text`, drawn black on white with a quiet zone of four modules,
// as large as fits and centred in a width x height PNG. Nothing when the text is too long for
// a QR code or the image too small to show every module.
std::optional<std::string> qr_png(const std::string &text, int width, int height);

} // namespace devservice
