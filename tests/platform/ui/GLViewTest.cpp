// GLView and GLContext: the drawable follows the bounds and the content
// scale, display() has the delegate draw and presents the pixels right side
// up, and without a current context of its own nothing is drawn.
#include "platform/media/GLTextureCache.h"
#include "platform/media/PixelBuffer.h"
#include "platform/ui/GLContext.h"
#include "platform/ui/GLView.h"
#include "platform/ui/GraphicsContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

namespace {

// Paints the drawable's top half red and its bottom half blue.
class TwoHalves : public platform::GLViewDelegate {
public:
    void glkViewDrawInRect(const std::shared_ptr<platform::GLView>& view, const platform::Rect& rect) override {
        ++draws;
        lastRect = rect;
        const int w = view->drawableWidth(), h = view->drawableHeight();
        glViewport(0, 0, w, h);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, w, h / 2);  // GL's origin is the bottom left
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, h / 2, w, h - h / 2);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    int draws = 0;
    platform::Rect lastRect;
};

TEST(GLViewTest, DisplayPresentsWhatTheDelegateDrewRightSideUp) {
    auto context = platform::GLContext::create();
    ASSERT_TRUE(context);
    auto view = std::make_shared<platform::GLView>(platform::Rect{{0, 0}, {20, 10}});
    view->setContentScaleFactor(2);
    EXPECT_EQ(view->drawableWidth(), 40);
    EXPECT_EQ(view->drawableHeight(), 20);
    auto delegate = std::make_shared<TwoHalves>();
    view->setDelegate(delegate);

    // Without its context current, nothing is drawn.
    view->setContext(context);
    view->display();
    EXPECT_EQ(delegate->draws, 0);
    EXPECT_FALSE(view->presentedImage());

    ASSERT_TRUE(platform::GLContext::setCurrentContext(context));
    EXPECT_EQ(platform::GLContext::currentContext(), context);
    view->display();
    EXPECT_EQ(delegate->draws, 1);
    EXPECT_EQ(delegate->lastRect.size.width, 20);
    auto image = view->presentedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 40);
    EXPECT_GT(image->pixelColor(5, 2)->red(), 0.99);
    EXPECT_GT(image->pixelColor(5, 17)->blue(), 0.99);

    // A new size makes a new drawable; the view draws its last image like any view.
    view->setFrame({{0, 0}, {30, 10}});
    view->display();
    EXPECT_EQ(view->presentedImage()->pixelWidth(), 60);
    EXPECT_EQ(view->presentedFrameCount(), 2u);
    auto bitmap = platform::GraphicsContext::createImageContext({30, 10}, true, 2);
    view->renderInContext(*bitmap);
    EXPECT_GT(bitmap->pixelColor(10, 2)->red(), 0.99);
    EXPECT_GT(bitmap->pixelColor(10, 18)->blue(), 0.99);

    view->setContext(nullptr);
    platform::GLContext::setCurrentContext(nullptr);
    EXPECT_EQ(platform::GLContext::currentContext(), nullptr);
}

// Planes whose rows are padded to a stride are uploaded row by row; planes
// that do not match the asked size are refused.
TEST(GLTextureCacheTest, PaddedRowsAreUploadedAndMismatchedPlanesRefused) {
    auto context = platform::GLContext::create();
    ASSERT_TRUE(context);
    ASSERT_TRUE(platform::GLContext::setCurrentContext(context));
    // A 3 × 2 luma plane with rows of 4 bytes (the last byte padding).
    platform::PixelBuffer::Plane luma{3, 2, 4, {10, 20, 30, 0xEE, 40, 50, 60, 0xEE}};
    platform::PixelBuffer::Plane chroma{2, 1, 4, {1, 2, 3, 4}};
    auto buffer = std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::Format::YCbCr420BiPlanarVideoRange, 3,
                                                          2, std::vector{luma, chroma}, platform::MediaTime::invalid(),
                                                          platform::PixelBuffer::YCbCrMatrix::Unknown);
    auto cache = platform::GLTextureCache::create(context);
    ASSERT_TRUE(cache);
    int result = -1;
    auto texture = cache->createTextureFromImage(buffer, GL_TEXTURE_2D, GL_RED_EXT, 3, 2, GL_RED_EXT,
                                                 GL_UNSIGNED_BYTE, 0, &result);
    ASSERT_TRUE(texture);
    EXPECT_EQ(result, 0);

    // Read the texture back through a frame buffer.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name(), 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    std::uint8_t rgba[3 * 2 * 4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const int expected[] = {10, 20, 30, 40, 50, 60};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rgba[i * 4], expected[i]) << "sample " << i;
    glDeleteFramebuffers(1, &framebuffer);

    struct Refused {
        int width, height;
        unsigned format;
        std::size_t plane;
    } refused[] = {{4, 2, GL_RED_EXT, 0}, {3, 3, GL_RED_EXT, 0}, {2, 1, GL_RED_EXT, 5}, {2, 1, GL_RGBA, 1}};
    for (const auto& r : refused) {
        result = 0;
        EXPECT_FALSE(cache->createTextureFromImage(buffer, GL_TEXTURE_2D, static_cast<int>(r.format), r.width,
                                                   r.height, r.format, GL_UNSIGNED_BYTE, r.plane, &result));
        EXPECT_NE(result, 0);
    }
    EXPECT_TRUE(cache->createTextureFromImage(buffer, GL_TEXTURE_2D, GL_RG_EXT, 2, 1, GL_RG_EXT, GL_UNSIGNED_BYTE, 1));
    texture.reset();
    platform::GLContext::setCurrentContext(nullptr);
}

} // namespace
