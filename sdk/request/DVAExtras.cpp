#include "sdk/request/DVAExtras.h"

#include "platform/runtime/ClassRegistry.h"

namespace {

platform::ClassRegistration registration{
    {"DVAExtras", "NSObject", [] { return platform::ObjectPtr(DVAExtras::create()); },
     {"DVAAdNetworkExtras", "NSCopying"}, {}}};

} // namespace

std::shared_ptr<DVAAdNetworkExtras> DVAExtras::copyExtras() const {
    auto copy = create();
    copy->setAdditionalParameters(additionalParameters_);
    return copy;
}
