#pragma once

#include <string>
#include <vector>

namespace devservice {

// The PNG file of an 8-bit greyscale image, one byte per pixel, rows top to bottom.
std::string encode_grey_png(int width, int height, const std::vector<unsigned char> &pixels);

} // namespace devservice
