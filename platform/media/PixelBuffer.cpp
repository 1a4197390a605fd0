/*
 * Keeps a picture as two tightly packed byte planes, full-size luma and half-size interleaved
 * chroma, plus string attachments looked up by key. The factory checks the size before the
 * constructor allocates, and the plane accessors derive their geometry from the same width and
 * height.
 */
#include "platform/media/PixelBuffer.h"

#include <algorithm>

namespace platform {

namespace {
constexpr int kMaxDimension = 16384;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createBiPlanar(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height));
}

// Chroma halves round up so that an odd edge keeps its colour: 5 by 3 pixels give 15 luma bytes
// and 3 * 2 * 2 = 12 chroma bytes.
PixelBuffer::PixelBuffer(int width, int height)
    : width_(width), height_(height), luma_(static_cast<std::size_t>(width) * height),
      chroma_(static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2) * 2) {}

// An index above 1 gives zero, and a null address in the address accessors.
int PixelBuffer::widthOfPlane(std::size_t plane) const {
    if (plane == 0) return width_;
    return plane == 1 ? (width_ + 1) / 2 : 0;
}

int PixelBuffer::heightOfPlane(std::size_t plane) const {
    if (plane == 0) return height_;
    return plane == 1 ? (height_ + 1) / 2 : 0;
}

int PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    if (plane == 0) return width_;
    return plane == 1 ? ((width_ + 1) / 2) * 2 : 0;
}

const std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    if (plane == 0) return luma_.data();
    return plane == 1 ? chroma_.data() : nullptr;
}

std::uint8_t* PixelBuffer::mutableBaseAddressOfPlane(std::size_t plane) {
    if (plane == 0) return luma_.data();
    return plane == 1 ? chroma_.data() : nullptr;
}

std::optional<std::string> PixelBuffer::attachment(const std::string& key) const {
    auto it = attachments_.find(key);
    if (it == attachments_.end()) return std::nullopt;
    return it->second;
}

void PixelBuffer::setAttachment(const std::string& key, std::string value) { attachments_[key] = std::move(value); }

// Chroma bytes are written in pairs, cb first.
void PixelBuffer::fill(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    std::fill(luma_.begin(), luma_.end(), y);
    for (std::size_t i = 0; i + 1 < chroma_.size(); i += 2) {
        chroma_[i] = cb;
        chroma_[i + 1] = cr;
    }
}

} // namespace platform
