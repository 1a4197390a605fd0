#pragma once
// PixelBuffer: one decoded video picture in memory, with its planes and its
// attachments. The bi-planar 4:2:0 video-range format ("420v", NV12 layout)
// has a luma plane of width × height bytes and an interleaved chroma plane
// (Cb, Cr) of ((width + 1) / 2) × ((height + 1) / 2) pairs. A buffer is filled
// by its maker and then shared read-only (std::shared_ptr<const PixelBuffer>).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class PixelFormat : std::uint32_t {
    // '420v': bi-planar Y'CbCr 4:2:0, video range.
    YCbCr420BiPlanarVideoRange = 0x34323076,
};

// The attachment that names the Y'CbCr to RGB matrix, and its values.
inline constexpr const char* kImageBufferYCbCrMatrixKey = "CVImageBufferYCbCrMatrix";
inline constexpr const char* kImageBufferYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
inline constexpr const char* kImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";

class PixelBuffer {
public:
    // A zero-filled bi-planar buffer; nullptr for an empty or oversized size.
    static std::shared_ptr<PixelBuffer> createBiPlanar(int width, int height);

    PixelFormat pixelFormat() const { return PixelFormat::YCbCr420BiPlanarVideoRange; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t planeCount() const { return 2; }
    // Per plane, in samples (a chroma sample is a Cb, Cr pair).
    int widthOfPlane(std::size_t plane) const;
    int heightOfPlane(std::size_t plane) const;
    // Bytes per row of a plane (rows are tightly packed).
    int bytesPerRowOfPlane(std::size_t plane) const;
    const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;
    std::uint8_t* mutableBaseAddressOfPlane(std::size_t plane);

    std::optional<std::string> attachment(const std::string& key) const;
    void setAttachment(const std::string& key, std::string value);

    // Fills the whole picture with one video-range colour.
    void fill(std::uint8_t y, std::uint8_t cb, std::uint8_t cr);

private:
    PixelBuffer(int width, int height);
    int width_;
    int height_;
    std::vector<std::uint8_t> luma_;
    std::vector<std::uint8_t> chroma_;
    std::map<std::string, std::string> attachments_;
};

using PixelBufferPtr = std::shared_ptr<const PixelBuffer>;

} // namespace platform
