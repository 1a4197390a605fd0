#pragma once
// GLTextureCache: turns planes of pixel buffers into GL textures for one GL
// context. A texture stays valid while its GLTexture object lives; flush()
// lets go of what the cache holds for textures already released. Here the
// plane's bytes are uploaded into the texture (there is no shared video
// memory to map), rows tightly packed.
//
// Threading: use a cache and its textures on the thread where its context is
// current, and release them there.
#include "platform/media/PixelBuffer.h"

#include <memory>

namespace platform {

class GLContext;

class GLTexture {
public:
    ~GLTexture();
    GLTexture(const GLTexture&) = delete;
    GLTexture& operator=(const GLTexture&) = delete;
    unsigned target() const { return target_; }
    unsigned name() const { return name_; }

private:
    friend class GLTextureCache;
    GLTexture(unsigned target, unsigned name) : target_(target), name_(name) {}
    unsigned target_;
    unsigned name_;
};

class GLTextureCache {
public:
    // nullptr without a context.
    static std::shared_ptr<GLTextureCache> create(const std::shared_ptr<GLContext>& context);

    // A texture of one plane; `format` (GL_RED_EXT, GL_RG_EXT...) serves as
    // internal and external format, `type` as the sample type. nullptr (and a
    // non-zero result code) when the plane or the sizes do not fit.
    std::unique_ptr<GLTexture> createTextureFromImage(const PixelBufferPtr& buffer, unsigned target,
                                                      int internalFormat, int width, int height, unsigned format,
                                                      unsigned type, std::size_t planeIndex, int* result = nullptr);
    void flush() {}

private:
    explicit GLTextureCache(std::shared_ptr<GLContext> context) : context_(std::move(context)) {}
    std::shared_ptr<GLContext> context_;
};

} // namespace platform
