#include "platform/media/GLTextureCache.h"

#include "platform/ui/GLContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

namespace platform {

namespace {
constexpr int kResultInvalidArgument = -6661;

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
    if (result) *result = kResultInvalidArgument;
    if (!buffer || planeIndex >= buffer->planeCount() || type != GL_UNSIGNED_BYTE) return nullptr;
    const int sample = bytesPerSample(format);
    if (sample == 0 || width != buffer->widthOfPlane(planeIndex) || height != buffer->heightOfPlane(planeIndex) ||
        width * sample != buffer->bytesPerRowOfPlane(planeIndex))
        return nullptr;
    while (glGetError() != GL_NO_ERROR) {
    }  // earlier errors are not this upload's
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, buffer->baseAddressOfPlane(planeIndex));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    if (result) *result = 0;
    return std::unique_ptr<GLTexture>(new GLTexture(target, name));
}

} // namespace platform
