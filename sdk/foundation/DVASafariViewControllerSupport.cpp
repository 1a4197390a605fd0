#include "sdk/foundation/DVASafariViewControllerSupport.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

std::optional<platform::ClassInfo> DVASafariViewControllerClass() {
    return platform::ClassRegistry::shared().classNamed(kDVASafariViewControllerClassName);
}

bool DVASafariViewControllerSupportsURL(const platform::URLPtr& url) {
    if (!url || !url->scheme()) return false;
    const std::string scheme = platform::lowercased(*url->scheme());
    // A stored value that is no list (a damaged file, an older release's
    // setting) was never delivered as one: the defaults hold.
    const platform::Array schemes = platform::UserDefaults::standard()
                                        ->arrayForKey(kDVASafariViewControllerSupportedSchemesKey)
                                        .value_or(platform::Array{"http", "https"});
    for (const auto& element : schemes) {
        if (element.isString() && *element.asString() == scheme) return true;
    }
    return false;
}
