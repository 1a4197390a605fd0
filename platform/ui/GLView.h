#pragma once
// GLView: a view whose content is drawn with OpenGL ES into a frame buffer
// (the drawable) that the view owns. display() binds the drawable, asks the
// delegate to draw and then presents the result: the finished pixels are read
// back and become the view's content, which it shows like any other view
// (snapshots and screen images include it).
//
// Threading: the view itself (tree, geometry, drawing into a graphics
// context) is main-thread state. context, display, bindDrawable and
// deleteDrawable belong to the thread on which the view's context is
// current, usually a render thread; the drawable's size and the presented
// pixels are shared under a mutex.
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class GLContext;
class GLView;

class GLViewDelegate {
public:
    virtual ~GLViewDelegate() = default;
    // Draws into the bound drawable; `rect` is the view's bounds.
    virtual void glkViewDrawInRect(const std::shared_ptr<GLView>& view, const Rect& rect) = 0;
};

enum class GLDrawableColorFormat { RGBA8888 = 0 };

class GLView : public View {
public:
    explicit GLView(const Rect& frame = {});
    ~GLView() override;

    std::weak_ptr<GLViewDelegate> delegate() const;
    void setDelegate(std::weak_ptr<GLViewDelegate> delegate);

    // Giving the view another context (or none) first deletes the drawable
    // made with the old one; call it on the thread where that one is current.
    std::shared_ptr<GLContext> context() const;
    void setContext(const std::shared_ptr<GLContext>& context);

    // Whether setNeedsDisplay leads to a redraw on the main loop; when false
    // the view is drawn only by explicit display() calls.
    bool enableSetNeedsDisplay() const { return enableSetNeedsDisplay_; }
    void setEnableSetNeedsDisplay(bool enable) { enableSetNeedsDisplay_ = enable; }
    double contentScaleFactor() const;
    void setContentScaleFactor(double scale);
    bool retainedBacking() const { return retainedBacking_; }
    void setRetainedBacking(bool retained) { retainedBacking_ = retained; }
    GLDrawableColorFormat drawableColorFormat() const { return colorFormat_; }
    void setDrawableColorFormat(GLDrawableColorFormat format) { colorFormat_ = format; }

    // The drawable's pixel size: bounds times the content scale.
    int drawableWidth() const;
    int drawableHeight() const;
    // Makes (or resizes) the drawable and binds it as the frame buffer.
    // False without a current context of this view.
    bool bindDrawable();
    void deleteDrawable();
    // Binds the drawable, has the delegate draw, presents the pixels.
    void display();

    // What the latest display() presented (nullptr before the first), and
    // how many frames have been presented.
    ImagePtr presentedImage() const;
    std::uint64_t presentedFrameCount() const;

    void setFrame(const Rect& frame) override;
    void setBounds(const Rect& bounds) override;
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;
    std::string className() const override { return "GLKView"; }

private:
    void updateDrawableSize();
    void present(int width, int height);

    mutable std::mutex mutex_;
    std::weak_ptr<GLViewDelegate> delegate_;
    std::shared_ptr<GLContext> context_;
    bool enableSetNeedsDisplay_ = true;
    bool retainedBacking_ = false;
    GLDrawableColorFormat colorFormat_ = GLDrawableColorFormat::RGBA8888;
    double contentScale_ = 1.0;
    Rect drawableBounds_;
    int width_ = 0;
    int height_ = 0;
    // GL names of the drawable, valid in `drawableContext_`.
    std::shared_ptr<GLContext> drawableContext_;
    unsigned framebuffer_ = 0;
    unsigned colorbuffer_ = 0;
    int bufferWidth_ = 0;
    int bufferHeight_ = 0;
    ImagePtr presented_;
    std::uint64_t presentedCount_ = 0;
};

} // namespace platform
