/*
 * Builds one-colour test images in memory: a full-size luma plane and a half-size chroma plane of
 * interleaved Cb and Cr bytes, both moved into a shared pixel buffer.
 */
#pragma once
// Synthetic bi-planar 4:2:0 video-range frames for the spherical view's tests.
#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace spherical_test {

// A frame of one colour; `paintLuma` may change the luma plane (row-major, `width` bytes a row).
inline platform::PixelBufferPtr makeNV12Frame(std::size_t width, std::size_t height, std::uint8_t y, std::uint8_t cb,
                                              std::uint8_t cr,
                                              platform::PixelBuffer::YCbCrMatrix matrix =
                                                  platform::PixelBuffer::YCbCrMatrix::Unknown,
                                              const std::function<void(std::uint8_t*)>& paintLuma = {},
                                              double seconds = 0) {
    platform::PixelBuffer::Plane luma{width, height, width, std::vector<std::uint8_t>(width * height, y)};
    // The painter gets a bare pointer without a size, so it must stay within width * height bytes.
    // An empty function leaves the plane uniform.
    if (paintLuma) paintLuma(luma.bytes.data());
    // Odd sizes round up so that the last column and row still have chroma: 5 by 3 luma pixels
    // give 3 by 2 chroma samples, 6 bytes a row.
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    platform::PixelBuffer::Plane chroma{cw, ch, cw * 2, std::vector<std::uint8_t>(cw * ch * 2)};
    for (std::size_t i = 0; i < chroma.bytes.size(); i += 2) {
        chroma.bytes[i] = cb;
        chroma.bytes[i + 1] = cr;
    }
    return std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::Format::YCbCr420BiPlanarVideoRange, width,
                                                   height, std::vector{std::move(luma), std::move(chroma)},
                                                   platform::MediaTime::withSeconds(seconds, 600), matrix);
}

} // namespace spherical_test
