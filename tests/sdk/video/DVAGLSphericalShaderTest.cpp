// The spherical shader and the GL program functions, in an offscreen GL
// context on the test's thread: the field of view for a viewport, the drag
// rotations, the view matrix with and without device motion and its
// orientation offset, the program functions' failures, and the colour of a
// synthetic 4:2:0 frame read back from the frame buffer.
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelBuffer.h"
#include "platform/services/MotionManager.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/GLContext.h"
#include "platform/ui/GLView.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/video/DVAGLProgram.h"
#include "sdk/video/DVAGLSphericalShader.h"
#include "tests/sdk/video/NV12Frames.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using platform::InterfaceOrientation;

constexpr float kPi = static_cast<float>(M_PI);

// Elements are read through at(row, column), so the comparison does not depend on how the matrix
// is stored. The checks are not fatal: one bad matrix reports each wrong element with its place.
// The default tolerance leaves room for float rounding in products of several rotations.
void expectMatrixNear(const DVAGLMatrix4& actual, const DVAGLMatrix4& expected, float tolerance = 1e-5f) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(actual.at(row, column), expected.at(row, column), tolerance)
                << "row " << row << " column " << column;
}

// A current offscreen context with a 30 × 20 pixel frame buffer bound.
class GLFixture : public ::testing::Test {
protected:
    // The order matters: GL calls act on the context current on the calling thread, so the context
    // is made current before the view binds its frame buffer. A failed assertion here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        context_ = platform::GLContext::create();
        ASSERT_TRUE(context_) << "no OpenGL ES 2 context";
        ASSERT_TRUE(platform::GLContext::setCurrentContext(context_));
        view_ = std::make_shared<platform::GLView>(platform::Rect{{0, 0}, {30, 20}});
        view_->setContext(context_);
        ASSERT_TRUE(view_->bindDrawable());
        glViewport(0, 0, 30, 20);
    }
    // The shader is released first, while its context is still current, because GL calls act on
    // whichever context is current. The context is taken from the view and the thread only after
    // that.
    void TearDown() override {
        shader_.reset();
        // view_ is still null when SetUp stopped at the context.
        if (view_) view_->setContext(nullptr);
        platform::GLContext::setCurrentContext(nullptr);
        // The motion model is shared by the whole process. Without the reset, a test that made
        // device motion available would change the view matrix of later tests that count on having
        // none.
        platform::MotionModel::shared().reset();
        // The interface turns back upright for the tests after this one.
        platform::Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::Portrait);
    }
    // The fixture keeps a reference so that TearDown decides when the shader goes. The result can
    // be null, so callers assert it before use. Tests that need a fresh shader for each case call
    // create themselves and leave shader_ empty.
    std::shared_ptr<DVAGLSphericalShader> makeShader() {
        shader_ = DVAGLSphericalShader::create();
        return shader_;
    }
    // Reads from the frame buffer bound in SetUp. GL counts from the lower left corner, so x runs
    // from 0 to 29 and y from 0 to 19; a pixel outside that has no defined value. RGBA with
    // unsigned bytes is a format ES 2 always accepts for reading, and alpha is dropped.
    std::array<int, 3> pixel(int x, int y) {
        std::uint8_t rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    std::shared_ptr<platform::GLContext> context_;
    std::shared_ptr<platform::GLView> view_;
    std::shared_ptr<DVAGLSphericalShader> shader_;
};

// The angles are halves, in radians, measured from the centre of the view: the longer side gets 50
// degrees, or 0.87266, to each side. The shorter one gets atan(short × tan 50° / long), so 300 ×
// 200 gives atan(200 × 1.19175 / 300) = atan(0.7945) = 0.6714. A square gives both axes the full
// value.
TEST(DVAGLFieldOfViewTest, TheLongerSideSpansOneHundredDegrees) {
    struct Case {
        double width, height;
        float x, y;
    } cases[] = {
        {300, 200, 0.87266463f, 0.6714f},
        {200, 300, 0.6714f, 0.87266463f},
        {256, 256, 0.87266463f, 0.87266463f},
        {1, 1000, std::atan(1 * 1.1917536f / 1000), 0.87266463f},
    };
    for (const auto& c : cases) {
        auto fov = DVAGLFieldOfView::forViewport({{0, 0}, {c.width, c.height}});
        EXPECT_NEAR(fov.x, c.x, 1e-4) << c.width << "x" << c.height;
        EXPECT_NEAR(fov.y, c.y, 1e-4) << c.width << "x" << c.height;
    }
    // atan(200 × tan 50° / 300) is about 38.5 degrees.
    EXPECT_NEAR(DVAGLFieldOfView::forViewport({{0, 0}, {300, 200}}).y * 180 / M_PI, 38.47, 0.01);
}

TEST(DVAGLMatrix4Test, RotationsActOnColumnVectors) {
    // Rx(π/2) turns +y into +z; Ry(π/2) turns +z into +x; Rz(π/2) turns +x into +y.
    auto rx = DVAGLMatrix4::rotationX(kPi / 2);
    // Column 1 is the image of +y, so sin(π/2) = 1 stands in row 2. The -1 in row 1 of column 2
    // sends +z to -y.
    EXPECT_NEAR(rx.at(2, 1), 1, 1e-6);
    EXPECT_NEAR(rx.at(1, 2), -1, 1e-6);
    auto ry = DVAGLMatrix4::rotationY(kPi / 2);
    // Column 2 is the image of +z, and row 0 is its x component.
    EXPECT_NEAR(ry.at(0, 2), 1, 1e-6);
    auto rz = DVAGLMatrix4::rotationZ(kPi / 2);
    EXPECT_NEAR(rz.at(1, 0), 1, 1e-6);
    // Column-major storage: m[column * 4 + row].
    EXPECT_EQ(rx.m[1 * 4 + 2], rx.at(2, 1));
    // Products compose right to left.
    expectMatrixNear(DVAGLMatrix4::rotationY(0.3f) * DVAGLMatrix4::rotationY(0.4f), DVAGLMatrix4::rotationY(0.7f));
}

// The rotations are read straight from the shader, so motion tracking need not run. The x part of
// a drag goes to the roll matrix, about Y, and the y part to the pitch matrix, about X.
TEST_F(GLFixture, DragsTurnYawAndPitchByTheMultipliers) {
    auto shader = makeShader();
    ASSERT_TRUE(shader);
    auto degrees = [](float d) { return d * kPi / 180; };

    // A (10, 0) drag with the default 0.2 degree per point turns the yaw matrix by 2 degrees about Y.
    shader->handleUserTouchMovedByVector({10, 0});
    expectMatrixNear(shader->externalRollRotation(), DVAGLMatrix4::rotationY(degrees(2)));
    expectMatrixNear(shader->externalPitchRotation(), DVAGLMatrix4::identity());

    // Drags accumulate, each axis on its own.
    shader->handleUserTouchMovedByVector({-5, 25});
    // The x parts sum to 10 - 5 = 5 points, which at 0.2 is 1 degree; the 25 points of y give 5
    // degrees of pitch.
    expectMatrixNear(shader->externalRollRotation(), DVAGLMatrix4::rotationY(degrees(1)));
    expectMatrixNear(shader->externalPitchRotation(), DVAGLMatrix4::rotationX(degrees(5)));
}

// Any finite multiplier is taken (zero stops the drags, a negative one turns
// them the other way); one that is no finite number keeps the default, so a
// drag never leaves the rotations NaN.
TEST_F(GLFixture, MultipliersComeFromTheDefaultsWhenTheyAreFiniteNumbers) {
    auto defaults = platform::UserDefaults::standard();
    // A null value stands for a key that is not set. The values come both as numbers and as
    // strings; "1e999" is beyond the range of a double and so counts as not finite, like the
    // infinity given as a number.
    struct Case {
        platform::Value roll, pitch;
        double expectedRoll, expectedPitch;
    } cases[] = {
        {platform::Value(0.5), platform::Value("1.5"), 0.5, 1.5},
        {platform::Value(platform::Array{}), platform::Value(), 0.2, 0.2},
        {platform::Value("0"), platform::Value("-1"), 0, -1},
        {platform::Value("1e999"), platform::Value("abc"), 0.2, 0.2},
        {platform::Value(std::numeric_limits<double>::infinity()), platform::Value("-1e999"), 0.2, 0.2},
        {platform::Value("nan"), platform::Value(-0.25), 0.2, -0.25},
    };
    // The keys must match the ones the shader reads letter for letter, or it would keep the
    // default of 0.2 and the cases with other values would fail.
    auto clear = [&] {
        defaults->removeObjectForKey("/dovade/ads/opengl_external_roll_mulitiplier");
        defaults->removeObjectForKey("/dovade/ads/opengl_external_pitch_multiplier");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roll.description() + " / " + c.pitch.description());
        // Clearing first makes a null value mean an absent key, not the value left by the case
        // before.
        clear();
        if (!c.roll.isNull()) defaults->setObjectForKey(c.roll, "/dovade/ads/opengl_external_roll_mulitiplier");
        if (!c.pitch.isNull()) defaults->setObjectForKey(c.pitch, "/dovade/ads/opengl_external_pitch_multiplier");
        // Drags accumulate, so each case needs a new shader whose rotations start at identity. It
        // is made after the defaults are set.
        auto shader = DVAGLSphericalShader::create();
        ASSERT_TRUE(shader);
        EXPECT_DOUBLE_EQ(shader->externalRollMultiplier(), c.expectedRoll);
        EXPECT_DOUBLE_EQ(shader->externalPitchMultiplier(), c.expectedPitch);
        shader->handleUserTouchMovedByVector({10, 10});
        // With a multiplier of 0.5 the 10 point drag turns by 5 degrees; with 0 the expected
        // matrix is the identity.
        expectMatrixNear(shader->externalRollRotation(),
                         DVAGLMatrix4::rotationY(static_cast<float>(10 * c.expectedRoll) * kPi / 180));
        // The string "1.5" gives 15 degrees, and "-1" gives -10.
        expectMatrixNear(shader->externalPitchRotation(),
                         DVAGLMatrix4::rotationX(static_cast<float>(10 * c.expectedPitch) * kPi / 180));
    }
    // The defaults outlive the test, so the last case must not leave its multipliers behind.
    clear();
}

TEST_F(GLFixture, WithoutDeviceMotionTheViewIsTheFixedQuarterTurnAndDragsDoNothing) {
    platform::Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    auto shader = makeShader();
    ASSERT_TRUE(shader);
    shader->startMotionTracking();
    EXPECT_FALSE(shader->isTrackingMotion());
    // At the default multiplier this would be 6 degrees of roll and 8 of pitch. Neither shows in
    // the view matrix, nor does the landscape orientation set above.
    shader->handleUserTouchMovedByVector({30, 40});
    expectMatrixNear(shader->deviceRotationMatrix(), DVAGLMatrix4::rotationX(kPi / 2));
    EXPECT_FALSE(shader->firstRenderingOrientationHandled());
}

// The view matrix with device motion, frame after frame, as the interface turns.
TEST_F(GLFixture, TheFirstKnownOrientationFixesTheOffsetForGood) {
    const auto rx = DVAGLMatrix4::rotationX(kPi / 2);
    // One frame: the orientation stored before it is drawn, and the view matrix it must give. With
    // a level attitude that is the quarter turn about X, times the offset about Y, times a turn
    // about Z for the current orientation: none for portrait, π/2 for landscape left, π for upside
    // down and 3π/2 for landscape right.
    struct Frame {
        InterfaceOrientation orientation;
        DVAGLMatrix4 expected;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        // The offset expected after the last frame. The first frame's orientation decides it, but
        // that frame is still drawn without it, so the first matrix in each case has no Y factor.
        // Starting in portrait fixes it at identity, and the later turn to landscape right then
        // adds a Z turn alone.
        DVAGLMatrix4 offset;
    } cases[] = {
        {"portrait, then landscape right",
         {{InterfaceOrientation::Portrait, rx},
          {InterfaceOrientation::LandscapeRight, rx * DVAGLMatrix4::rotationZ(3 * kPi / 2)}},
         DVAGLMatrix4::identity()},
        {"landscape left: offset applied from the next frame on",
         {{InterfaceOrientation::LandscapeLeft, rx * DVAGLMatrix4::rotationZ(kPi / 2)},
          {InterfaceOrientation::LandscapeLeft, rx * DVAGLMatrix4::rotationY(kPi / 2) * DVAGLMatrix4::rotationZ(kPi / 2)},
          {InterfaceOrientation::PortraitUpsideDown, rx * DVAGLMatrix4::rotationY(kPi / 2) * DVAGLMatrix4::rotationZ(kPi)}},
         DVAGLMatrix4::rotationY(kPi / 2)},
        {"landscape right",
         {{InterfaceOrientation::LandscapeRight, rx * DVAGLMatrix4::rotationZ(3 * kPi / 2)},
          {InterfaceOrientation::Portrait, rx * DVAGLMatrix4::rotationY(3 * kPi / 2)}},
         DVAGLMatrix4::rotationY(3 * kPi / 2)},
    };
    auto& motion = platform::MotionModel::shared();
    motion.setDeviceMotionAvailable(true);
    // A sample has to exist: device motion without one gives a view matrix whose rotation part is
    // zero. This attitude adds no turn of its own, so the expected products need no factor for it.
    motion.setAttitude({});
    auto application = platform::Application::sharedApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        application->setStatusBarOrientation(c.frames.front().orientation);
        // The offset is fixed once in a shader's life, so each case starts with a new one.
        auto shader = DVAGLSphericalShader::create();
        ASSERT_TRUE(shader);
        shader->startMotionTracking();
        ASSERT_TRUE(shader->isTrackingMotion());
        for (const auto& frame : c.frames) {
            // Each frame uses the orientation stored before it.
            shader->setLastApplicationOrientation(frame.orientation);
            // The application's orientation is kept equal to the stored one, so a value the shader
            // takes from the application agrees with the frame being tested.
            application->setStatusBarOrientation(frame.orientation);
            expectMatrixNear(shader->deviceRotationMatrix(), frame.expected);
        }
        EXPECT_TRUE(shader->firstRenderingOrientationHandled());
        expectMatrixNear(shader->orientationOffsetRotationY(), c.offset);
    }
}

// On a render thread the orientation comes from the main thread a turn
// later: frames drawn before it arrives see no known orientation, fix no
// offset and turn nothing about Z.
TEST(DVAGLSphericalShaderThreadTest, FramesBeforeTheOrientationArrivesFixNothing) {
    auto& motion = platform::MotionModel::shared();
    motion.setDeviceMotionAvailable(true);
    motion.setAttitude({});
    platform::Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    // Both are declared out here because two separate blocks on the render thread use them: the
    // first makes them, the second releases them.
    std::shared_ptr<DVAGLSphericalShader> shader;
    std::shared_ptr<platform::GLContext> context;
    // The thread does nothing but run its run loop, which keeps it alive to take the blocks given
    // to perform until one of them stops the loop.
    auto thread = platform::Thread::create([] { platform::RunLoop::current().run(); });
    thread->start();
    const auto rx = DVAGLMatrix4::rotationX(kPi / 2);
    DVAGLMatrix4 first, second;
    // Starts as true so that the check below passes only if the block has really written false.
    bool fixedEarly = true;
    // Waiting for the block keeps the main thread from turning its run loop, so the orientation
    // cannot arrive between the two frames. It also makes the locals captured by reference ready
    // to read afterwards.
    ASSERT_TRUE(thread->perform(
        [&] {
            context = platform::GLContext::create();
            platform::GLContext::setCurrentContext(context);
            shader = DVAGLSphericalShader::create();
            if (!shader) return;
            shader->startMotionTracking();
            first = shader->deviceRotationMatrix();
            second = shader->deviceRotationMatrix();
            fixedEarly = shader->firstRenderingOrientationHandled();
        },
        true));
    ASSERT_TRUE(shader);
    expectMatrixNear(first, rx);
    expectMatrixNear(second, rx);
    EXPECT_FALSE(fixedEarly);

    // The main thread's turn stores the orientation; the next frames use it.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return shader->lastApplicationOrientation() == InterfaceOrientation::LandscapeLeft; }, platform::testing::kEventWaitSeconds));
    DVAGLMatrix4 third, fourth;
    thread->perform(
        [&] {
            third = shader->deviceRotationMatrix();
            fourth = shader->deviceRotationMatrix();
            // The shader is released on the thread that made it and while its context is current;
            // only then is the context let go. Stopping the run loop comes last and lets the
            // thread finish.
            shader.reset();
            platform::GLContext::setCurrentContext(nullptr);
            context.reset();
            platform::RunLoop::current().stop();
        },
        true);
    // The third frame is the first to know the orientation: it turns about Z and fixes the offset,
    // which enters with the fourth.
    expectMatrixNear(third, rx * DVAGLMatrix4::rotationZ(kPi / 2));
    expectMatrixNear(fourth, rx * DVAGLMatrix4::rotationY(kPi / 2) * DVAGLMatrix4::rotationZ(kPi / 2));
    // The thread must be over before the shared motion model is reset and the test returns.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return thread->isFinished(); }, platform::testing::kEventWaitSeconds));
    // There is no fixture here to put the shared motion model back.
    platform::MotionModel::shared().reset();
}

// The shader belongs to the thread that made it (the render thread).
TEST(DVAGLSphericalShaderDeathTest, UseFromAnotherThreadIsFatal) {
    // Without the assertions the call would simply return, and a death test whose statement
    // survives fails.
    if (!platform::kThreadAssertionsEnabled) GTEST_SKIP() << "thread assertions are compiled out";
    // The statement runs in a child process, so its context and shader never reach this one. The
    // pattern is matched against what the child prints as it dies. If no shader could be made, the
    // statement would end normally and the test would fail.
    EXPECT_DEATH(
        {
            auto context = platform::GLContext::create();
            platform::GLContext::setCurrentContext(context);
            auto shader = DVAGLSphericalShader::create();
            if (shader) std::thread([&] { shader->handleUserTouchMovedByVector({1, 1}); }).join();
        },
        "handleUserTouchMovedByVector.* must run on");
}

TEST_F(GLFixture, AttitudeAndDragsEnterTheViewMatrix) {
    auto& motion = platform::MotionModel::shared();
    motion.setDeviceMotionAvailable(true);
    platform::Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::Portrait);
    auto shader = makeShader();
    ASSERT_TRUE(shader);
    shader->startMotionTracking();
    shader->setLastApplicationOrientation(InterfaceOrientation::Portrait);

    // Device motion without a sample yet: the attitude reads as all zero.
    auto zero = shader->deviceRotationMatrix();
    // Only the rotation part is checked. The comparison can be exact, because zero factors give
    // exactly zero.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) EXPECT_EQ(zero.at(row, column), 0.0f);

    // An attitude of a quarter turn back about X faces the horizon: the quarter turn cancels out.
    const float c = std::cos(-kPi / 2), s = std::sin(-kPi / 2);
    // Row by row this is a turn of -π/2 about X: c is about 0 and s is -1, giving 1 0 0, then 0 0
    // 1, then 0 -1 0. Together with the fixed +π/2 the angles sum to zero.
    motion.setAttitude({1, 0, 0, 0, c, -s, 0, s, c});
    expectMatrixNear(shader->deviceRotationMatrix(), DVAGLMatrix4::identity());

    // At 0.2 degree per point this is 10 degrees of roll and -5 of pitch.
    shader->handleUserTouchMovedByVector({50, -25});
    const auto roll = DVAGLMatrix4::rotationY(10 * kPi / 180);
    const auto pitch = DVAGLMatrix4::rotationX(-5 * kPi / 180);
    // Roll multiplies from the left and pitch from the right of the device's part, which is the
    // identity here. Turns about Y and X do not commute, so swapping them would give another
    // matrix.
    expectMatrixNear(shader->deviceRotationMatrix(), roll * DVAGLMatrix4::identity() * pitch);

    shader->stopMotionTracking();
    EXPECT_FALSE(shader->isTrackingMotion());
}

TEST_F(GLFixture, ProgramFunctionsReportEachFailureWithItsMessage) {
    const std::string vertex = kDVAGLSphericalVertexShader;
    const std::string fragment = kDVAGLSphericalFragmentShader;
    // The name nonsense is declared nowhere, so this fails to compile.
    const std::string brokenVertex = "attribute vec3 position; void main(void) { gl_Position = nonsense; }";
    // Declares a varying the vertex program never writes: compiles, fails to link.
    const std::string unlinkable =
        "precision highp float; varying vec4 elsewhere; void main(void) { gl_FragColor = elsewhere; }";
    // Each of the two compiles alone. The link fails because elsewhere is a vec3 here and a vec4
    // in the fragment program, and a varying must have the same type in both.
    const std::string unlinkableVertex =
        "attribute vec3 position; varying vec3 elsewhere; void main(void) { gl_Position = vec4(position, 1.0); "
        "elsewhere = position; }";
    struct Case {
        std::string vertex, fragment;
        bool withProgramPointer;
        // The numbers at the end of the compile messages are GL_VERTEX_SHADER (35633) and
        // GL_FRAGMENT_SHADER (35632) in decimal.
        std::string message;
    } cases[] = {
        {brokenVertex, fragment, true, "Failed compiling shader source: " + brokenVertex + " type 35633"},
        {vertex, "void main(void) { gl_FragColor = 1; }", true,
         "Failed compiling shader source: void main(void) { gl_FragColor = 1; } type 35632"},
        {unlinkableVertex, unlinkable, true,
         "Failed linking OpenGL program with created vertex and fragment shaders."},
        {vertex, fragment, false, "Couldn't create OpenGL program as the output program pointer is empty."},
    };
    for (const auto& c : cases) {
        // Zero names no program in GL, so a value still zero after the call shows that a failure
        // hands nothing to the caller.
        unsigned program = 0;
        platform::Error error;
        EXPECT_FALSE(DVAGLCreateProgram(c.vertex, c.fragment, c.withProgramPointer ? &program : nullptr, &error));
        EXPECT_EQ(program, 0u);
        EXPECT_EQ(error.domain, kDVAInternalErrorDomain);
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(error.localizedDescription(), c.message);
        // Without an error pointer the failure is only the answer.
        EXPECT_FALSE(DVAGLCreateProgram(c.vertex, c.fragment, c.withProgramPointer ? &program : nullptr, nullptr));
    }
    platform::Error error;
    // Zero is what glCreateShader returns when it fails, so it must be turned down even when the
    // source is good.
    EXPECT_FALSE(DVAGLCompileShader(0, vertex, GL_VERTEX_SHADER, &error));
    EXPECT_EQ(error.localizedDescription(), "Invalid shader identifier.");

    unsigned program = 0;
    ASSERT_TRUE(DVAGLCreateProgram(vertex, fragment, &program, nullptr));
    EXPECT_TRUE(glIsProgram(program));
    // Starts at -1 so that a query that wrote nothing could not pass for zero attached shaders.
    GLint attached = -1;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0) << "the shaders are detached once linked";
    // The caller owns the program it was given and has to delete it.
    glDeleteProgram(program);
}

// What the fragment program makes of one video-range sample (no offset is
// taken from luma; chroma is centred on 0.5), clamped to a byte.
std::array<int, 3> expectedColor(const std::array<float, 9>& m, int y, int cb, int cr) {
    const float yuv[3] = {y / 255.0f, cb / 255.0f - 0.5f, cr / 255.0f - 0.5f};
    std::array<int, 3> rgb{};
    for (int row = 0; row < 3; ++row) {
        float v = 0;
        for (int k = 0; k < 3; ++k) v += m[k * 3 + row] * yuv[k];
        // Clamping comes before scaling, so the result stays within 0 to 255 as a frame buffer
        // byte does.
        rgb[row] = static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    }
    return rgb;
}

TEST_F(GLFixture, ASyntheticFrameRendersItsColourByItsMatrix) {
    auto shader = makeShader();
    ASSERT_TRUE(shader);
    using Matrix = platform::PixelBuffer::YCbCrMatrix;
    // A frame without a matrix attachment is expected to render as 709. The last row of the table
    // matters beyond its own case, since the redraw after the loop is compared with it.
    struct Case {
        const char* name;
        Matrix attachment;
        int y, cb, cr;
        const std::array<float, 9>& matrix;
    } cases[] = {
        {"601", Matrix::ITU_R_601, 90, 100, 170, kDVAGLColorConversion601},
        {"709", Matrix::ITU_R_709, 90, 100, 170, kDVAGLColorConversion709},
        {"none", Matrix::Unknown, 90, 100, 170, kDVAGLColorConversion709},
        {"none, another colour", Matrix::Unknown, 120, 160, 110, kDVAGLColorConversion709},
        {"601, another colour", Matrix::ITU_R_601, 120, 160, 110, kDVAGLColorConversion601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd size: the chroma plane is (width + 1) / 2 by (height + 1) / 2.
        auto buffer = spherical_test::makeNV12Frame(33, 17, static_cast<std::uint8_t>(c.y),
                                                    static_cast<std::uint8_t>(c.cb), static_cast<std::uint8_t>(c.cr),
                                                    c.attachment);
        // Black shows up any pixel the sphere fails to cover, and removes the colour of the case
        // before.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        shader->displayPixelBufferInViewPortRect(buffer, {{0, 0}, {30, 20}});
        // The whole frame has one colour, so the direction of the view does not matter and no
        // motion needs setting up.
        const auto expected = expectedColor(c.matrix, c.y, c.cb, c.cr);
        // The centre and two opposite corners; 29,19 is the last pixel of the 30 × 20 buffer.
        for (auto [x, y] : {std::pair{15, 10}, std::pair{0, 0}, std::pair{29, 19}}) {
            const auto actual = pixel(x, y);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 2) << "pixel " << x << "," << y;
        }
    }
    // Without a new frame the last one is drawn again.
    glClear(GL_COLOR_BUFFER_BIT);
    // The buffer has just been cleared, so the colour read next can come only from a new draw, not
    // from pixels left over.
    shader->displayPixelBufferInViewPortRect(nullptr, {{0, 0}, {30, 20}});
    const auto again = pixel(15, 10);
    // The values of the last case in the table. Both the picture and its 601 matrix must have been
    // kept for this to match.
    const auto last = expectedColor(kDVAGLColorConversion601, 120, 160, 110);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(again[i], last[i], 2);
}

// Without device motion the view looks along the frame's top edge; an
// attitude that faces the horizon looks at its middle row.
TEST_F(GLFixture, TheViewPicksThePartOfTheFrameItLooksAt) {
    // Dark, with the middle eight of 32 rows bright.
    auto buffer = spherical_test::makeNV12Frame(64, 32, 16, 128, 128, platform::PixelBuffer::YCbCrMatrix::ITU_R_709,
                                                [](std::uint8_t* luma) { std::fill(luma + 12 * 64, luma + 20 * 64, 235); });
    auto shader = makeShader();
    ASSERT_TRUE(shader);
    glClear(GL_COLOR_BUFFER_BIT);
    shader->displayPixelBufferInViewPortRect(buffer, {{0, 0}, {30, 20}});
    // Chroma of 128 is almost neutral, so green follows luma. Dark rows hold 16 and bright ones
    // 235, which leaves a wide margin around the limits of 40 and 200.
    EXPECT_LT(pixel(15, 10)[1], 40) << "looking at the pole";

    auto& motion = platform::MotionModel::shared();
    motion.setDeviceMotionAvailable(true);
    const float c = std::cos(-kPi / 2), s = std::sin(-kPi / 2);
    motion.setAttitude({1, 0, 0, 0, c, -s, 0, s, c});
    // Tracking starts only now, so the first draw above used the fixed quarter turn.
    shader->startMotionTracking();
    // A stored portrait orientation adds no turn about Y or Z, so the attitude alone moves the
    // view.
    shader->setLastApplicationOrientation(InterfaceOrientation::Portrait);
    glClear(GL_COLOR_BUFFER_BIT);
    // No new frame is passed: the same picture is drawn again, and only the direction of the view
    // has changed.
    shader->displayPixelBufferInViewPortRect(nullptr, {{0, 0}, {30, 20}});
    EXPECT_GT(pixel(15, 10)[1], 200) << "looking at the horizon";
}

} // namespace
