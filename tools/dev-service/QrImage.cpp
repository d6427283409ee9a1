/*
 * Turns text into a QR code and paints it into a greyscale pixel buffer, which encode_grey_png
 * makes into a file. Text that cannot be encoded and images with less than one pixel per module
 * come back as an empty optional.
 */
#include "QrImage.h"

#include "PngEncoder.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace devservice {
namespace {

constexpr int QUIET_ZONE = 4;
constexpr unsigned char BLACK = 0;
constexpr unsigned char WHITE = 255;

using QrCodePtr = std::unique_ptr<QRcode, decltype(&QRcode_free)>;

QrCodePtr encode(const std::string &text)
{
    // Byte mode keeps any text, including NUL bytes, exactly as given.
    return QrCodePtr(QRcode_encodeData(static_cast<int>(text.size()),
                                       reinterpret_cast<const unsigned char *>(text.data()), 0,
                                       QR_ECLEVEL_M),
                     &QRcode_free);
}

} // namespace

std::optional<std::string> qr_png(const std::string &text, int width, int height)
{
    if (text.empty())
        return std::nullopt;
    const QrCodePtr code = encode(text);
    if (!code)
        return std::nullopt;

    const int modules = code->width;
    // Whole pixels per module keep the edges sharp. At 240x240, a 21-module code needs 29 with its
    // margins, so scale is 8 and the 168-pixel code starts at 36.
    const int scale = std::min(width, height) / (modules + 2 * QUIET_ZONE);
    if (scale < 1)
        return std::nullopt;
    const int left = (width - modules * scale) / 2;
    const int top = (height - modules * scale) / 2;

    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height),
                                      WHITE);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells black from white; libqrencode uses the other bits of the
            // byte for its own marks.
            if (!(code->data[y * modules + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                const size_t row = static_cast<size_t>(top + y * scale + dy) * width;
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row + left + x * scale),
                            scale, BLACK);
            }
        }
    }
    return encode_grey_png(width, height, pixels);
}

} // namespace devservice
