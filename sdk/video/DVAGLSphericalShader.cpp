/*
 * Renders a 360-degree frame by drawing one quad whose fragment program turns a ray per pixel by a
 * view matrix. create() builds the program, looks up its uniforms and makes the texture cache;
 * each display call then uploads the frame's two planes if there is a new one, sets the field of
 * view and the matrix, and draws. Drags and motion tracking only change state that
 * deviceRotationMatrix() combines at the next draw. The interface orientation takes a detour over
 * the main queue and lockQueue_, so a draw may use the value fetched for an earlier one.
 */
#include "sdk/video/DVAGLSphericalShader.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/media/GLTextureCache.h"
#include "platform/services/MotionManager.h"
#include "platform/ui/GLContext.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/video/DVAGLProgram.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cmath>
#include <limits>

namespace {

constexpr const char* kRollMultiplierKey = "/dovade/ads/opengl_external_roll_mulitiplier";
constexpr const char* kPitchMultiplierKey = "/dovade/ads/opengl_external_pitch_multiplier";
constexpr float kHalfFieldOfView = 0.87266463f;  // 50 degrees
// Tangent of kHalfFieldOfView. Change the two together: forViewport takes one axis from the angle
// and derives the other from this tangent.
constexpr double kTanHalfFieldOfView = 1.1917536;
constexpr float kPi = static_cast<float>(M_PI);

// Corners in strip order: bottom left, bottom right, top left, top right. The vertex program also
// hands them on as pos, so -1 to 1 spans the field of view on both axes.
const GLfloat kQuad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};

// Any finite number turns the drags, a negative one the other way; an
// infinite one would leave the rotations NaN after the first drag.
constexpr DVANumberBounds kMultiplierBounds{.minimum = -std::numeric_limits<double>::infinity()};

double multiplierFromDefaults(const char* key, double fallback) {
    return DVABoundedNumberForDefaultsKey(key, kMultiplierBounds).value_or(fallback);
}

float degreesToRadians(float degrees) { return degrees * static_cast<float>(M_PI / 180.0); }

} // namespace

// Three columns, the weights of Y, Cb and Cr, each listing red, green and blue. Here Cb adds
// nothing to red, takes 0.392 from green and adds 2.017 to blue.
const std::array<float, 9> kDVAGLColorConversion601 = {1.164f, 1.164f, 1.164f, 0.0f,  -0.392f,
                                                       2.017f, 1.596f, -0.813f, 0.0f};
const std::array<float, 9> kDVAGLColorConversion709 = {1.164f, 1.164f, 1.164f, 0.0f,  -0.213f,
                                                       2.112f, 1.793f, -0.533f, 0.0f};

const std::array<float, 9>& DVAGLColorConversionMatrixForBuffer(const platform::PixelBufferPtr& buffer) {
    if (buffer && buffer->yCbCrMatrix() == platform::PixelBuffer::YCbCrMatrix::ITU_R_601)
        return kDVAGLColorConversion601;
    // A missing buffer and every matrix other than ITU_R_601 end up here.
    return kDVAGLColorConversion709;
}

DVAGLMatrix4 DVAGLMatrix4::identity() {
    DVAGLMatrix4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

// Built from rows; stored column-major.
static DVAGLMatrix4 fromRows(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32,
                             float a33) {
    // Starting from identity fills the fourth row and column, so a vector's w of 1 passes through
    // unchanged.
    DVAGLMatrix4 r = DVAGLMatrix4::identity();
    r.m[0] = a11, r.m[4] = a12, r.m[8] = a13;
    r.m[1] = a21, r.m[5] = a22, r.m[9] = a23;
    r.m[2] = a31, r.m[6] = a32, r.m[10] = a33;
    return r;
}

// A positive angle tilts the forward ray up: a quarter turn takes (0, 0, -1) to (0, 1, 0).
DVAGLMatrix4 DVAGLMatrix4::rotationX(float t) {
    const float c = std::cos(t), s = std::sin(t);
    return fromRows(1, 0, 0, 0, c, -s, 0, s, c);
}

// A positive angle turns the forward ray left: a quarter turn takes (0, 0, -1) to (-1, 0, 0).
DVAGLMatrix4 DVAGLMatrix4::rotationY(float t) {
    const float c = std::cos(t), s = std::sin(t);
    return fromRows(c, 0, s, 0, 1, 0, -s, 0, c);
}

DVAGLMatrix4 DVAGLMatrix4::rotationZ(float t) {
    const float c = std::cos(t), s = std::sin(t);
    return fromRows(c, -s, 0, s, c, 0, 0, 0, 1);
}

// In a * b applied to a column vector, b acts first; the products in deviceRotationMatrix() depend
// on that order.
DVAGLMatrix4 DVAGLMatrix4::operator*(const DVAGLMatrix4& o) const {
    DVAGLMatrix4 r;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(row, k) * o.at(k, column);
            r.m[column * 4 + row] = sum;
        }
    return r;
}

// The longer side gets the fixed 50 degrees, and the shorter one the angle whose tangent is
// smaller by the ratio of the sides, which keeps the picture unstretched. For 1920 x 1080 that is
// x = 50 degrees and y = atan(1080 * 1.1917536 / 1920), about 33.8 degrees. A square viewport gets
// 50 degrees on both axes.
DVAGLFieldOfView DVAGLFieldOfView::forViewport(const platform::Rect& rect) {
    const double width = rect.size.width, height = rect.size.height;
    DVAGLFieldOfView fov;
    if (width > height) {
        fov.x = kHalfFieldOfView;
        fov.y = static_cast<float>(std::atan(height * kTanHalfFieldOfView / width));
    } else {
        fov.y = kHalfFieldOfView;
        // An empty 0 x 0 rect comes this way too; without the test it would divide 0 by 0 and put
        // NaN in the uniform.
        fov.x = height > 0 ? static_cast<float>(std::atan(width * kTanHalfFieldOfView / height)) : kHalfFieldOfView;
    }
    return fov;
}

std::shared_ptr<DVAGLSphericalShader> DVAGLSphericalShader::create() {
    std::shared_ptr<DVAGLSphericalShader> shader(new DVAGLSphericalShader());
    platform::Error error;
    // The program functions' messages stay here: the caller hears only that set-up failed.
    if (!shader->setUpOpenGL(&error)) return nullptr;
    return shader;
}

DVAGLSphericalShader::DVAGLSphericalShader()
    : owner_(&platform::RunLoop::current()),
      externalRollMultiplier_(multiplierFromDefaults(kRollMultiplierKey, 0.2)),
      externalPitchMultiplier_(multiplierFromDefaults(kPitchMultiplierKey, 0.2)),
      lockQueue_(platform::DispatchQueue::createSerial("com.dovade.zizad.spherical-shader")) {}

DVAGLSphericalShader::~DVAGLSphericalShader() {
    // GL names belong to the render thread's context, which is current when the view lets go of the shader.
    lumaTexture_.reset();
    chromaTexture_.reset();
    // A create() that failed after linking also ends here, since dropping its only reference
    // destroys the shader along with the program it still holds.
    if (glProgram_ && platform::GLContext::currentContext()) glDeleteProgram(glProgram_);
    if (motionManager_) motionManager_->stopDeviceMotionUpdates();
}

bool DVAGLSphericalShader::setUpOpenGL(platform::Error* error) {
    platform::assertIsCurrent(*owner_);
    if (glProgram_) {
        glDeleteProgram(glProgram_);
        glProgram_ = 0;
    }
    // glProgram_ was zeroed above and DVAGLCreateProgram leaves it alone on failure, so a failed
    // set-up cannot leave a stale name behind.
    if (!DVAGLCreateProgram(kDVAGLSphericalVertexShader, kDVAGLSphericalFragmentShader, &glProgram_, error)) {
        if (glProgram_) glDeleteProgram(glProgram_);
        glProgram_ = 0;
        return false;
    }
    // glUniform calls write to the program in use, so this has to come before the sampler units
    // are set.
    glUseProgram(glProgram_);
    const GLint samplerY = glGetUniformLocation(glProgram_, "SamplerY");
    const GLint samplerUV = glGetUniformLocation(glProgram_, "SamplerUV");
    uniformColorConversionMatrix_ = glGetUniformLocation(glProgram_, "colorConversionMatrix");
    uniformFOVx_ = glGetUniformLocation(glProgram_, "uFOVx");
    uniformFOVy_ = glGetUniformLocation(glProgram_, "uFOVy");
    uniformVMat_ = glGetUniformLocation(glProgram_, "uVMat");
    // GL answers -1 for a uniform the linked program does not use; renaming one in the shader
    // source alone makes set-up fail here.
    if (samplerY < 0 || samplerUV < 0 || uniformColorConversionMatrix_ < 0 || uniformFOVx_ < 0 || uniformFOVy_ < 0 ||
        uniformVMat_ < 0)
        return false;
    glDisable(GL_DEPTH_TEST);
    // The units must match displayPixelBufferInViewPortRect(), which binds luma while GL_TEXTURE0
    // is active and chroma while GL_TEXTURE1 is.
    glUniform1i(samplerY, 0);
    glUniform1i(samplerUV, 1);
    glBindAttribLocation(glProgram_, 0, "position");
    if (!videoTextureCache_) videoTextureCache_ = platform::GLTextureCache::create(platform::GLContext::currentContext());
    return videoTextureCache_ != nullptr;
}

void DVAGLSphericalShader::startMotionTracking() {
    platform::assertIsCurrent(*owner_);
    if (motionManager_) return;
    motionManager_ = platform::MotionManager::create();
    if (!motionManager_->isDeviceMotionAvailable()) {
        // isTrackingMotion() tests this pointer, so a device without motion data must not keep a
        // manager.
        motionManager_.reset();
        return;
    }
    motionManager_->startDeviceMotionUpdates();
    updateApplicationOrientation();
}

// The accumulated drags and the orientation offset survive a stop, so tracking that starts again
// carries on from them.
void DVAGLSphericalShader::stopMotionTracking() {
    platform::assertIsCurrent(*owner_);
    if (motionManager_) motionManager_->stopDeviceMotionUpdates();
    motionManager_.reset();
}

// The orientation is read on the main thread: at once when already there, otherwise on a later
// turn. The weak reference keeps a waiting block from prolonging the shader's life.
void DVAGLSphericalShader::updateApplicationOrientation() {
    std::weak_ptr<DVAGLSphericalShader> weakSelf = std::static_pointer_cast<DVAGLSphericalShader>(shared_from_this());
    auto update = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->setLastApplicationOrientation(DVAApplication::sharedInstance()->topViewControllerOrientation());
    };
    if (platform::RunLoop::isMainThread()) {
        update();
    } else {
        platform::DispatchQueue::main()->async(update);
    }
}

platform::InterfaceOrientation DVAGLSphericalShader::lastApplicationOrientation() const {
    auto result = platform::InterfaceOrientation::Unknown;
    // Waits for the writes queued before it, so a thread that has just called the setter reads its
    // own value. Calling this from a block on lockQueue_ would deadlock.
    lockQueue_->sync([&] { result = lastApplicationOrientation_; });
    return result;
}

void DVAGLSphericalShader::setLastApplicationOrientation(platform::InterfaceOrientation orientation) {
    std::weak_ptr<DVAGLSphericalShader> weakSelf = std::static_pointer_cast<DVAGLSphericalShader>(shared_from_this());
    lockQueue_->async([weakSelf, orientation] {
        if (auto self = weakSelf.lock()) self->lastApplicationOrientation_ = orientation;
    });
}

void DVAGLSphericalShader::handleUserTouchMovedByVector(DVAGLVector vector) {
    platform::assertIsCurrent(*owner_);
    updateApplicationOrientation();
    // With the default multiplier of 0.2, a drag of 100 points turns the view by 20 degrees.
    const float pitchDegrees = static_cast<float>(static_cast<double>(vector.dy) * externalPitchMultiplier_);
    const float rollDegrees = static_cast<float>(static_cast<double>(vector.dx) * externalRollMultiplier_);
    // Turns about one axis add up, so two drags of 20 degrees equal one of 40. Pitch and roll stay
    // in separate matrices because they are applied at opposite ends of the final product.
    externalPitchRotation_ = externalPitchRotation_ * DVAGLMatrix4::rotationX(degreesToRadians(pitchDegrees));
    externalRollRotation_ = externalRollRotation_ * DVAGLMatrix4::rotationY(degreesToRadians(rollDegrees));
}

DVAGLMatrix4 DVAGLSphericalShader::deviceRotationMatrix() {
    platform::assertIsCurrent(*owner_);
    const bool motionActive = motionManager_ && motionManager_->isDeviceMotionActive();
    DVAGLMatrix4 attitude = DVAGLMatrix4::identity();
    if (motionActive) {
        platform::RotationMatrix r{0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (auto motion = motionManager_->deviceMotion()) r = motion->attitude.rotationMatrix;
        attitude = fromRows(static_cast<float>(r.m11), static_cast<float>(r.m12), static_cast<float>(r.m13),
                            static_cast<float>(r.m21), static_cast<float>(r.m22), static_cast<float>(r.m23),
                            static_cast<float>(r.m31), static_cast<float>(r.m32), static_cast<float>(r.m33));
    }
    updateApplicationOrientation();
    // The quarter turn stands on the right, so it acts on the screen's ray before the attitude
    // does.
    DVAGLMatrix4 result = attitude * DVAGLMatrix4::rotationX(kPi / 2);
    // The offset is chosen further down, after this line has run, so it first shows in the call
    // after the one that fixes it.
    if (firstRenderingOrientationHandled_) result = result * orientationOffsetRotationY_;
    // Without active motion neither the interface orientation nor the drags enter the matrix.
    if (!motionActive) return result;

    struct OrientationRotation {
        platform::InterfaceOrientation orientation;
        float offsetY;  // < 0: identity
        float z;
    };
    static const OrientationRotation kRotations[] = {
        {platform::InterfaceOrientation::Portrait, -1, 0},
        {platform::InterfaceOrientation::PortraitUpsideDown, -1, kPi},
        {platform::InterfaceOrientation::LandscapeRight, 3 * kPi / 2, 3 * kPi / 2},
        {platform::InterfaceOrientation::LandscapeLeft, kPi / 2, kPi / 2},
    };
    const auto orientation = lastApplicationOrientation();
    for (const auto& entry : kRotations) {
        // Unknown matches no entry: there is no turn about Z, and the offset stays open until a
        // listed orientation arrives.
        if (entry.orientation != orientation) continue;
        // The Y offset is fixed once, by the first listed orientation, while the Z turn below
        // follows the current one on each call. A view first drawn in portrait keeps the identity
        // offset after the device goes to landscape.
        if (!firstRenderingOrientationHandled_) {
            orientationOffsetRotationY_ =
                entry.offsetY < 0 ? DVAGLMatrix4::identity() : DVAGLMatrix4::rotationY(entry.offsetY);
            firstRenderingOrientationHandled_ = true;
        }
        result = result * DVAGLMatrix4::rotationZ(entry.z);
        break;
    }
    // Read from the right: pitch tilts the ray about the screen's own X axis, then the device's
    // turns apply, then roll turns it about Y. That last turn leaves ray.y alone, so a sideways
    // drag moves along the frame's rows without changing height.
    return externalRollRotation_ * result * externalPitchRotation_;
}

// Binds to whichever texture unit is active, so the caller selects the unit first. Returns nullptr
// when the cache makes no texture.
std::unique_ptr<platform::GLTexture> DVAGLSphericalShader::createTexture(const platform::PixelBufferPtr& buffer,
                                                                         std::size_t index, unsigned format,
                                                                         int width, int height) {
    auto texture = videoTextureCache_->createTextureFromImage(buffer, GL_TEXTURE_2D, static_cast<int>(format), width,
                                                              height, format, GL_UNSIGNED_BYTE, index);
    if (!texture) return nullptr;
    glBindTexture(texture->target(), texture->name());
    // GL's default minifying filter needs mipmaps, which are not made here, and ES 2.0 samples
    // sizes that are not powers of two only with a filter like this one and clamped edges.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// The rect only shapes the field of view; glViewport is left to the caller. Without a buffer the
// textures and colour matrix of the last frame stay in place, and just the view is worked out
// anew.
void DVAGLSphericalShader::displayPixelBufferInViewPortRect(const platform::PixelBufferPtr& buffer,
                                                            const platform::Rect& rect) {
    platform::assertIsCurrent(*owner_);
    glUseProgram(glProgram_);
    if (buffer) {
        // The last frame's textures are let go before the flush, so the cache is not flushed while
        // they are still held here.
        lumaTexture_.reset();
        chromaTexture_.reset();
        videoTextureCache_->flush();
        glUniformMatrix3fv(uniformColorConversionMatrix_, 1, GL_FALSE,
                           DVAGLColorConversionMatrixForBuffer(buffer).data());
        const int width = static_cast<int>(buffer->width()), height = static_cast<int>(buffer->height());
        glActiveTexture(GL_TEXTURE0);
        lumaTexture_ = createTexture(buffer, 0, GL_RED_EXT, width, height);
        glActiveTexture(GL_TEXTURE1);
        // Chroma has half the size, rounded up so that an odd edge keeps its sample: a width of
        // 1919 gives 960. Cb and Cr arrive as the red and green channels.
        chromaTexture_ = createTexture(buffer, 1, GL_RG_EXT, (width + 1) / 2, (height + 1) / 2);
    }
    const DVAGLFieldOfView fov = DVAGLFieldOfView::forViewport(rect);
    glUniform1f(uniformFOVx_, fov.x);
    glUniform1f(uniformFOVy_, fov.y);
    const DVAGLMatrix4 view = deviceRotationMatrix();
    glUniformMatrix4fv(uniformVMat_, 1, GL_FALSE, view.m.data());
    // The pointer is read as client memory only while no GL_ARRAY_BUFFER is bound; otherwise GL
    // would take it as an offset into that buffer.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, kQuad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
