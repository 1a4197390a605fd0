/*
 * Copies one plane of a pixel buffer into a new GL texture, owned by a GLTexture that deletes it
 * on destruction. The arguments are checked before any GL call, padded rows are packed, and an
 * upload error becomes nullptr. The cache keeps its context alive but does not make it current,
 * which is up to the caller.
 */
#include "platform/media/GLTextureCache.h"

#include "platform/ui/GLContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cstring>
#include <vector>

namespace platform {

namespace {
constexpr int kResultInvalidArgument = -6661;

// One byte per component, as only GL_UNSIGNED_BYTE is accepted; 0 marks a format the caller must
// refuse.
int bytesPerSample(unsigned format) {
    switch (format) {
    case GL_RED_EXT:
    case GL_LUMINANCE:
    case GL_ALPHA:
        return 1;
    case GL_RG_EXT:
    case GL_LUMINANCE_ALPHA:
        return 2;
    case GL_RGB:
        return 3;
    case GL_RGBA:
        return 4;
    default:
        return 0;
    }
}
} // namespace

GLTexture::~GLTexture() {
    if (name_) glDeleteTextures(1, &name_);
}

std::shared_ptr<GLTextureCache> GLTextureCache::create(const std::shared_ptr<GLContext>& context) {
    if (!context) return nullptr;
    return std::shared_ptr<GLTextureCache>(new GLTextureCache(context));
}

std::unique_ptr<GLTexture> GLTextureCache::createTextureFromImage(const PixelBufferPtr& buffer, unsigned target,
                                                                 int internalFormat, int width, int height,
                                                                 unsigned format, unsigned type,
                                                                 std::size_t planeIndex, int* result) {
    // Set first so that each failing return reports it; only success overwrites it with 0.
    if (result) *result = kResultInvalidArgument;
    if (!buffer || planeIndex >= buffer->planeCount() || type != GL_UNSIGNED_BYTE) return nullptr;
    const auto& plane = buffer->plane(planeIndex);
    const std::size_t sample = bytesPerSample(format);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sample;
    // The last row needs no padding: 100 one-byte samples at a stride of 128 and 50 rows need 128
    // * 49 + 100 = 6372 bytes, not 6400. The width test also comes before any use of rowBytes,
    // which a negative width would wrap.
    if (sample == 0 || width <= 0 || height <= 0 || static_cast<std::size_t>(width) != plane.width ||
        static_cast<std::size_t>(height) != plane.height || plane.bytesPerRow < rowBytes ||
        plane.bytes.size() < plane.bytesPerRow * (plane.height - 1) + rowBytes)
        return nullptr;
    // Rows padded to a stride are packed first: OpenGL ES 2 has no row length.
    const std::uint8_t* pixels = plane.bytes.data();
    // Declared outside the branch because pixels may point into it until the upload is done.
    std::vector<std::uint8_t> packed;
    if (plane.bytesPerRow != rowBytes) {
        packed.resize(rowBytes * plane.height);
        for (std::size_t row = 0; row < plane.height; ++row)
            std::memcpy(packed.data() + row * rowBytes, pixels + row * plane.bytesPerRow, rowBytes);
        pixels = packed.data();
    }
    while (glGetError() != GL_NO_ERROR) {
    }  // earlier errors are not this upload's
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    // The default alignment of 4 would make GL read 101-byte rows as 104 bytes apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, pixels);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    if (result) *result = 0;
    // The texture is still bound to target here and has no filter set; GL's default minifying
    // filter expects mipmaps, so the caller chooses one before sampling.
    return std::unique_ptr<GLTexture>(new GLTexture(target, name));
}

} // namespace platform
