#include "platform/ui/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::atomic<bool> gAvailable{true};
thread_local std::shared_ptr<GLContext> tCurrentContext;

// The display of a device Mesa lists (its software device where there is
// one), or else of Mesa's surfaceless platform; EGL_NO_DISPLAY without either.
EGLDisplay openDisplay() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryDeviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (queryDevices && queryDevices(16, devices, &count) && count > 0) {
        EGLDeviceEXT chosen = devices[0];
        for (EGLint i = 0; i < count && queryDeviceString; ++i) {
            const char* extensions = queryDeviceString(devices[i], EGL_EXTENSIONS);
            if (extensions && std::strstr(extensions, "EGL_MESA_device_software")) {
                chosen = devices[i];
                break;
            }
        }
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, chosen, nullptr);
        if (display != EGL_NO_DISPLAY) return display;
    }
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// The process's one EGL display, which needs no window system; initialised
// once and kept for the process's life. EGL hands every caller of one
// platform and native display the same display, and initialising it is not
// counted: the web engine opens the surfaceless platform's display once, to
// check its renderer, and terminates it, which would end our contexts with
// it. So the display is a device's, which nothing else in the process opens;
// the surfaceless platform is left for systems that list no devices.
EGLDisplay sharedDisplay() {
    static EGLDisplay display = [] {
        EGLDisplay result = openDisplay();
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
