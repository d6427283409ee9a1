/*
 * Builds a complete PNG file in memory as one string. encode_grey_png checks the pixel count, puts
 * a filter byte before each row, compresses the result with zlib and writes three chunks after the
 * signature. The format requires the chunk order IHDR, IDAT, IEND.
 */
#include "PngEncoder.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace devservice {
namespace {

void put_u32(std::string &out, uint32_t v)
{
    // PNG stores integers with the highest byte first, so a width of 240 becomes 00 00 00 f0 on
    // any machine.
    out += static_cast<char>(v >> 24 & 0xff);
    out += static_cast<char>(v >> 16 & 0xff);
    out += static_cast<char>(v >> 8 & 0xff);
    out += static_cast<char>(v & 0xff);
}

void put_chunk(std::string &out, const char *type, const std::string &data)
{
    // The length counts the data alone, while the checksum below covers type and data, so an empty
    // IEND has length 0 but still a CRC.
    put_u32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(typed.data()),
                            static_cast<uInt>(typed.size()));
    put_u32(out, static_cast<uint32_t>(crc));
}

std::string compressed(const std::string &raw)
{
    // compressBound gives the worst case; compress2 then overwrites size with the bytes really
    // written, and the resize cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

} // namespace

std::string encode_grey_png(int width, int height, const std::vector<unsigned char> &pixels)
{
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        throw std::invalid_argument("pixel count does not match the image size");

    // Every scanline starts with its filter type; 0 ("none") keeps the encoder trivial.
    std::string raw;
    raw.reserve(pixels.size() + static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        const auto row = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width;
        raw.append(row, row + width);
    }

    std::string header;
    put_u32(header, static_cast<uint32_t>(width));
    put_u32(header, static_cast<uint32_t>(height));
    header += '\x08'; // bit depth
    header += '\x00'; // colour type: greyscale
    header += '\x00'; // compression: deflate
    header += '\x00'; // filter method
    header += '\x00'; // no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", compressed(raw));
    put_chunk(png, "IEND", std::string());
    return png;
}

} // namespace devservice
