#pragma once
// GLContext: an OpenGL ES 2 rendering context. On this platform it is an
// offscreen EGL context on Mesa (no window surface: drawing goes into frame
// buffers that views such as GLView own). A context is current on at most one
// thread at a time; GL calls act on the calling thread's current context.
//
// Threading: create from any thread; setCurrentContext acts on the calling
// thread only.
#include "platform/runtime/Object.h"

#include <memory>

namespace platform {

class GLContext : public Object {
public:
    // An OpenGL ES 2 context, or nullptr when none can be made (no driver, or
    // refused for tests, see setAvailableForTesting).
    static std::shared_ptr<GLContext> create();
    ~GLContext() override;

    // Makes the context current on the calling thread (nullptr: none).
    static bool setCurrentContext(const std::shared_ptr<GLContext>& context);
    static std::shared_ptr<GLContext> currentContext();

    // Test control: with false, create() answers nullptr as on a device
    // without OpenGL ES 2.
    static void setAvailableForTesting(bool available);

private:
    explicit GLContext(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace platform
