#include "platform/ui/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> gAvailable{true};
thread_local std::shared_ptr<GLContext> tCurrentContext;

// The process's one EGL display: Mesa's surfaceless platform, which needs no
// window system; initialised once and kept for the process's life.
EGLDisplay sharedDisplay() {
    static EGLDisplay display = [] {
        EGLDisplay result = EGL_NO_DISPLAY;
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            result = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (result == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
        EGLint major = 0, minor = 0;
        if (!eglInitialize(result, &major, &minor)) {
            std::fprintf(stderr, "GLContext: EGL could not be initialised (0x%x)\n", eglGetError());
            return EGL_NO_DISPLAY;
        }
        return result;
    }();
    return display;
}

} // namespace

std::shared_ptr<GLContext> GLContext::create() {
    if (!gAvailable.load()) return nullptr;
    EGLDisplay display = sharedDisplay();
    if (display == EGL_NO_DISPLAY) return nullptr;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return nullptr;
    return std::shared_ptr<GLContext>(new GLContext(context));
}

GLContext::~GLContext() {
    // A context still current on some thread is destroyed by EGL once released there.
    eglDestroyContext(sharedDisplay(), static_cast<EGLContext>(handle_));
}

bool GLContext::setCurrentContext(const std::shared_ptr<GLContext>& context) {
    EGLDisplay display = sharedDisplay();
    if (display == EGL_NO_DISPLAY) return context == nullptr;
    eglBindAPI(EGL_OPENGL_ES_API);
    EGLContext handle = context ? static_cast<EGLContext>(context->handle_) : EGL_NO_CONTEXT;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, handle)) return false;
    tCurrentContext = context;
    return true;
}

std::shared_ptr<GLContext> GLContext::currentContext() { return tCurrentContext; }

void GLContext::setAvailableForTesting(bool available) { gAvailable = available; }

} // namespace platform
