#include "sdk/foundation/DVASafariViewControllerSupport.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

std::optional<platform::ClassInfo> DVASafariViewControllerClass() {
    return platform::ClassRegistry::shared().classNamed(kDVASafariViewControllerClassName);
}

bool DVASafariViewControllerSupportsURL(const platform::URLPtr& url) {
    if (!url || !url->scheme()) return false;
    const std::string scheme = platform::lowercased(*url->scheme());
    auto defaults = platform::UserDefaults::standard();
    platform::Array schemes{"http", "https"};
    if (!defaults->objectForKey(kDVASafariViewControllerSupportedSchemesKey).isNull()) {
        schemes = defaults->arrayForKey(kDVASafariViewControllerSupportedSchemesKey).value_or(platform::Array{});
    }
    for (const auto& element : schemes) {
        if (element.isString() && *element.asString() == scheme) return true;
    }
    return false;
}
