#include "sdk/video/DVASphericalVideoViewing.h"

#include "platform/dispatch/ThreadAssertions.h"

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
    if (!factory) return nullptr;
    auto view = factory(frame);
    // A view that cannot be steered and told about its set-up is no spherical view.
    if (!std::dynamic_pointer_cast<DVASphericalVideoViewing>(view)) return nullptr;
    return view;
}
