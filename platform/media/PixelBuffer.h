#pragma once
// PixelBuffer: one decoded video frame as a player item's video output hands
// it out: bi-planar 4:2:0 YCbCr in video range ("420v": a full-size luma
// plane, then a half-size interleaved CbCr plane) or 32-bit RGBA, with its
// size, its presentation time and the colour matrix it was encoded with.
// Immutable once made; may be read on any thread.
#include "platform/media/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PixelBuffer {
public:
    enum class Format {
        YCbCr420BiPlanarVideoRange,  // "420v"
        RGBA,
    };
    enum class YCbCrMatrix {
        Unknown,  // no attachment
        ITU_R_601,
        ITU_R_709,
    };
    struct Plane {
        std::size_t width = 0;
        std::size_t height = 0;
        std::size_t bytesPerRow = 0;
        std::vector<std::uint8_t> bytes;
    };

    PixelBuffer(Format format, std::size_t width, std::size_t height, std::vector<Plane> planes,
                MediaTime presentationTime, YCbCrMatrix matrix)
        : format_(format), width_(width), height_(height), planes_(std::move(planes)),
          presentationTime_(presentationTime), matrix_(matrix) {}

    Format format() const { return format_; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    // Two planes for "420v", one for RGBA.
    std::size_t planeCount() const { return planes_.size(); }
    const Plane& plane(std::size_t index) const { return planes_.at(index); }
    const MediaTime& presentationTime() const { return presentationTime_; }
    YCbCrMatrix yCbCrMatrix() const { return matrix_; }

private:
    Format format_;
    std::size_t width_;
    std::size_t height_;
    std::vector<Plane> planes_;
    MediaTime presentationTime_;
    YCbCrMatrix matrix_;
};

using PixelBufferPtr = std::shared_ptr<const PixelBuffer>;

} // namespace platform
