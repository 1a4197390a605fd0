#pragma once
// DVAGLSphericalShader: draws the part of an equirectangular 360° frame that
// the viewer looks at. One screen-filling quad is drawn; the fragment program
// casts a ray per pixel, turns it by the view matrix and looks it up in the
// frame (bi-planar 4:2:0 video-range Y'CbCr, converted to RGB in the program).
// The view matrix combines the device's attitude (device motion), the touch
// drags (pitch and yaw) and the interface orientation.
//
// Threading: made, used and released on the render thread that owns the
// current GL context (checked with platform::assertIsCurrent on that thread's
// run loop). The interface orientation is written from the main thread and
// read from the render thread through the serial queue
// "com.dovade.zizad.spherical-shader".
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"

#include <array>
#include <memory>

namespace platform {
class GLTexture;
class GLTextureCache;
class MotionManager;
class RunLoop;
} // namespace platform

// A 4x4 float matrix, column-major: m[column * 4 + row].
struct DVAGLMatrix4 {
    std::array<float, 16> m{};
    static DVAGLMatrix4 identity();
    // Rotations acting on column vectors; angles in radians (single precision).
    static DVAGLMatrix4 rotationX(float radians);
    static DVAGLMatrix4 rotationY(float radians);
    static DVAGLMatrix4 rotationZ(float radians);
    float at(int row, int column) const { return m[column * 4 + row]; }
    DVAGLMatrix4 operator*(const DVAGLMatrix4& other) const;
};

// A drag on the view, in points.
struct DVAGLVector {
    float dx = 0;
    float dy = 0;
};

// The two half-angles of the field of view, in radians, for a viewport.
struct DVAGLFieldOfView {
    float x = 0;
    float y = 0;
    static DVAGLFieldOfView forViewport(const platform::Rect& rect);
};

// The 3x3 colour matrix (column-major) for a frame's Y'CbCr matrix attachment.
const std::array<float, 9>& DVAGLColorConversionMatrixForBuffer(const platform::PixelBufferPtr& buffer);
extern const std::array<float, 9> kDVAGLColorConversion601;
extern const std::array<float, 9> kDVAGLColorConversion709;

inline constexpr const char* kDVAGLSphericalVertexShader =
    "attribute vec3 position; varying vec3 pos; void main(void) { gl_Position = vec4(position.xyz, 1.0); pos = "
    "position; }";
inline constexpr const char* kDVAGLSphericalFragmentShader =
    "#define INV_PI 0.31830988618379\n"
    "precision highp float; varying highp vec3 pos; uniform sampler2D SamplerY; uniform sampler2D SamplerUV; uniform "
    "mat3 colorConversionMatrix; uniform float uFOVx; uniform float uFOVy; uniform highp mat4 uVMat; void main(void) { "
    "vec3 ray = vec3(pos.x * tan(uFOVx), pos.y * tan(uFOVy), -1.0); ray = (uVMat * vec4(ray, 1.0)).xyz; ray = "
    "normalize(ray); vec2 texCrd; texCrd = vec2(0.5 + atan(ray.x, -1.0 * ray.z) * INV_PI * 0.5, acos(ray.y) * "
    "INV_PI); vec3 yuv; yuv.x = texture2D(SamplerY, texCrd).r; yuv.yz = (texture2D(SamplerUV, texCrd).rg - "
    "vec2(0.5, 0.5)); vec4 col = vec4(colorConversionMatrix * yuv, 1.0); gl_FragColor = col; }";

class DVAGLSphericalShader : public platform::Object {
public:
    // Builds the GL program in the current context; nullptr when that fails.
    static std::shared_ptr<DVAGLSphericalShader> create();
    ~DVAGLSphericalShader() override;

    void startMotionTracking();
    void stopMotionTracking();
    bool isTrackingMotion() const { return motionManager_ != nullptr; }

    // A drag adds pitch (dy) and yaw (dx) to the view; drags accumulate.
    void handleUserTouchMovedByVector(DVAGLVector vector);
    // Draws the frame (or, with none, the last frame again) into the bound
    // frame buffer, viewport `rect` in pixels.
    void displayPixelBufferInViewPortRect(const platform::PixelBufferPtr& buffer, const platform::Rect& rect);
    // The view matrix for the next frame (fixes the orientation offset the
    // first time a known orientation is seen with device motion).
    DVAGLMatrix4 deviceRotationMatrix();

    // Stores the top view controller's orientation (from the main thread).
    void updateApplicationOrientation();
    platform::InterfaceOrientation lastApplicationOrientation() const;
    void setLastApplicationOrientation(platform::InterfaceOrientation orientation);

    const DVAGLMatrix4& externalPitchRotation() const { return externalPitchRotation_; }
    const DVAGLMatrix4& externalRollRotation() const { return externalRollRotation_; }
    const DVAGLMatrix4& orientationOffsetRotationY() const { return orientationOffsetRotationY_; }
    bool firstRenderingOrientationHandled() const { return firstRenderingOrientationHandled_; }
    double externalRollMultiplier() const { return externalRollMultiplier_; }
    double externalPitchMultiplier() const { return externalPitchMultiplier_; }

    std::string className() const override { return "DVAGLSphericalShader"; }

private:
    DVAGLSphericalShader();
    bool setUpOpenGL(platform::Error* error);
    std::unique_ptr<platform::GLTexture> createTexture(const platform::PixelBufferPtr& buffer, std::size_t index,
                                                       unsigned format, int width, int height);

    platform::RunLoop* owner_;
    unsigned glProgram_ = 0;
    int uniformColorConversionMatrix_ = -1;
    int uniformFOVx_ = -1;
    int uniformFOVy_ = -1;
    int uniformVMat_ = -1;
    std::shared_ptr<platform::GLTextureCache> videoTextureCache_;
    std::unique_ptr<platform::GLTexture> lumaTexture_;
    std::unique_ptr<platform::GLTexture> chromaTexture_;
    std::shared_ptr<platform::MotionManager> motionManager_;
    DVAGLMatrix4 externalPitchRotation_ = DVAGLMatrix4::identity();
    DVAGLMatrix4 externalRollRotation_ = DVAGLMatrix4::identity();
    double externalRollMultiplier_ = 0.2;
    double externalPitchMultiplier_ = 0.2;
    platform::InterfaceOrientation lastApplicationOrientation_ = platform::InterfaceOrientation::Unknown;
    DVAGLMatrix4 orientationOffsetRotationY_ = DVAGLMatrix4::identity();
    bool firstRenderingOrientationHandled_ = false;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
};
