#include "sdk/video/DVASphericalVideoViewing.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/video/DVAVideoPlayerGLView.h"

namespace {
DVASphericalVideoViewFactory& registeredFactory() {
    static DVASphericalVideoViewFactory factory;
    return factory;
}
} // namespace

void DVASetSphericalVideoViewFactory(DVASphericalVideoViewFactory factory) {
    platform::assertIsMainThread();
    registeredFactory() = std::move(factory);
}

std::shared_ptr<platform::View> DVAMakeSphericalVideoView(const platform::Rect& frame) {
    platform::assertIsMainThread();
    const auto& factory = registeredFactory();
    // The OpenGL view unless another renderer is registered.
    auto view = factory ? factory(frame) : DVAVideoPlayerGLView::create(frame);
    // A view that cannot be steered and told about its set-up is no spherical view.
    if (!std::dynamic_pointer_cast<DVASphericalVideoViewing>(view)) return nullptr;
    return view;
}
