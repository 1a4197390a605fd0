/*
 * Lets a delegate draw with OpenGL into an offscreen buffer and keeps the result as an image for
 * ordinary view drawing. Geometry and scale changes only record a new pixel size; bindDrawable()
 * creates or rebuilds the buffer later, when the view's context is current. display() binds, calls
 * the delegate, binds again and reads the pixels back, and drawInContext() paints the latest
 * image. The mutex guards the shared fields and is never held during the delegate call.
 */
#include "platform/ui/GLView.h"

#include "platform/ui/GLContext.h"
#include "platform/ui/GraphicsContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cairo.h>
#include <cmath>
#include <cstring>

namespace platform {

// The base constructor cannot reach this class's setFrame override, so the first size is computed
// here.
GLView::GLView(const Rect& frame) : View(frame) { updateDrawableSize(); }

GLView::~GLView() = default;

std::weak_ptr<GLViewDelegate> GLView::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void GLView::setDelegate(std::weak_ptr<GLViewDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<GLContext> GLView::context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void GLView::setContext(const std::shared_ptr<GLContext>& context) {
    if (this->context() == context) return;
    // Runs before the context is replaced and outside the lock, which deleteDrawable() takes
    // itself.
    deleteDrawable();
    std::lock_guard lock(mutex_);
    context_ = context;
}

double GLView::contentScaleFactor() const {
    std::lock_guard lock(mutex_);
    return contentScale_;
}

void GLView::setContentScaleFactor(double scale) {
    {
        std::lock_guard lock(mutex_);
        // Zero, negative and NaN scales all fail the test and become 1.
        contentScale_ = scale > 0 ? scale : 1.0;
    }
    updateDrawableSize();
}

void GLView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    updateDrawableSize();
}

void GLView::setBounds(const Rect& bounds) {
    View::setBounds(bounds);
    updateDrawableSize();
}

// Converts points to whole pixels: a width of 320.5 at scale 2 gives 641. It makes no GL calls, so
// it needs no current context.
void GLView::updateDrawableSize() {
    Rect b = bounds();
    std::lock_guard lock(mutex_);
    drawableBounds_ = b;
    width_ = static_cast<int>(std::lround(b.size.width * contentScale_));
    height_ = static_cast<int>(std::lround(b.size.height * contentScale_));
}

int GLView::drawableWidth() const {
    std::lock_guard lock(mutex_);
    return width_;
}

int GLView::drawableHeight() const {
    std::lock_guard lock(mutex_);
    return height_;
}

// On success the view's framebuffer is bound on the calling thread. It fails if the view has no
// context, its context is not current here, or either pixel dimension is zero.
bool GLView::bindDrawable() {
    std::lock_guard lock(mutex_);
    if (!context_ || GLContext::currentContext() != context_) return false;
    if (width_ <= 0 || height_ <= 0) return false;
    // A buffer of the old size is dropped and remade below. Its names belong to the current
    // context, because setContext() discards the drawable on a change.
    if (framebuffer_ && (bufferWidth_ != width_ || bufferHeight_ != height_)) {
        glDeleteRenderbuffers(1, &colorbuffer_);
        glDeleteFramebuffers(1, &framebuffer_);
        framebuffer_ = colorbuffer_ = 0;
    }
    if (!framebuffer_) {
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &colorbuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, colorbuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width_, height_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorbuffer_);
        drawableContext_ = context_;
        bufferWidth_ = width_;
        bufferHeight_ = height_;
        // On failure the names return to 0, so the next call starts again from nothing.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glDeleteRenderbuffers(1, &colorbuffer_);
            glDeleteFramebuffers(1, &framebuffer_);
            framebuffer_ = colorbuffer_ = 0;
            drawableContext_.reset();
            return false;
        }
    }
    // Needed for an existing buffer too, since other code may have bound another framebuffer
    // since.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return true;
}

void GLView::deleteDrawable() {
    std::lock_guard lock(mutex_);
    if (!framebuffer_) return;
    // Names made in another context die with it; only a current one can delete them.
    if (drawableContext_ && GLContext::currentContext() == drawableContext_) {
        glDeleteRenderbuffers(1, &colorbuffer_);
        glDeleteFramebuffers(1, &framebuffer_);
    }
    // The names are forgotten even when they could not be deleted here, so the next bind creates
    // new ones.
    framebuffer_ = colorbuffer_ = 0;
    bufferWidth_ = bufferHeight_ = 0;
    drawableContext_.reset();
}

void GLView::display() {
    if (!bindDrawable()) return;
    Rect rect;
    int width = 0, height = 0;
    std::shared_ptr<GLViewDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The delegate gets its rectangle in points with a zero origin, while the buffer is in
        // pixels: 160 by 240 points at scale 2 is 320 by 480.
        rect = {{0, 0}, drawableBounds_.size};
        width = bufferWidth_;
        height = bufferHeight_;
        delegate = delegate_.lock();
    }
    if (delegate) delegate->glkViewDrawInRect(std::static_pointer_cast<GLView>(shared_from_this()), rect);
    // Binds again because the delegate may have left another framebuffer bound or changed the
    // current context. If this fails, the previous image and count stay.
    if (bindDrawable()) present(width, height);
}

// Reads the drawable back into an image (GL's rows run bottom up).
void GLView::present(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    // Rows must be tightly packed for the offsets below; an alignment of 8 left by a delegate
    // would pad a 3-pixel row from 12 to 16 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Flips the rows: with a height of 480, output row 0 comes from GL row 479.
        const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
        // Cairo chooses its own row stride, so output rows are found by it and not by width * 4.
        auto* dst = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x, src += 4) {
            // Premultiplied ARGB in native order.
            const unsigned a = src[3];
            // Cairo expects colour already multiplied by alpha: 200 at alpha 128 becomes 200 * 128
            // / 255 = 100.
            const unsigned r = src[0] * a / 255, g = src[1] * a / 255, b = src[2] * a / 255;
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that its pixels were written directly, or it may use stale cached
    // contents.
    cairo_surface_mark_dirty(surface);
    double scale;
    {
        std::lock_guard lock(mutex_);
        scale = contentScale_;
    }
    auto image = std::make_shared<Image>(surface, scale);
    // The slow readback and conversion ran unlocked; the lock covers only storing the image and
    // raising the count.
    std::lock_guard lock(mutex_);
    presented_ = std::move(image);
    ++presentedCount_;
}

ImagePtr GLView::presentedImage() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

std::uint64_t GLView::presentedFrameCount() const {
    std::lock_guard lock(mutex_);
    return presentedCount_;
}

// Makes no GL calls, so no context need be current; before the first successful display() it draws
// nothing.
void GLView::drawInContext(GraphicsContext& context, const Rect& bounds) {
    if (auto image = presentedImage()) context.drawImage(image, bounds);
}

} // namespace platform
